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
