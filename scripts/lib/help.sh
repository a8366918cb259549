# Shared by the scripts whose comment at the top says what they do: sourced, never run.

# With -h or --help as the first argument, prints that comment, the usage among it, and ends the script with status 0.
answer_help() {
    case ${1:-} in
    -h | --help)
        sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"
        exit 0
        ;;
    esac
}

# Says on standard error what was wrong with the arguments, then the usage that the comment at the top gives, and ends
# the script with status 2.
refuse_arguments() {
    echo "scripts/${0##*/}: $1" >&2
    sed -n '/^# Usage: /,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0" >&2
    exit 2
}
