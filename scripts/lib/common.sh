# Shared by the scripts: sourced, never run.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian's Python packages belong to this interpreter, whatever comes first on PATH.
python=/usr/bin/python3

preset=${PRESET:-release}
if [[ $preset == release ]]; then build_dir=$root/build; else build_dir=$root/build/$preset; fi

# Sets the machine up if need be, then builds the given targets (all by default). Progress goes to standard error.
# Two builds of one tree at once would each rewrite what the other links, so a build waits for any other one that
# the scripts started there to end; the lock is let go before the caller runs anything it built.
build() {
    mkdir -p "$build_dir"
    {
        if ! flock --nonblock 9; then
            echo "Waiting for the other build in $build_dir to end..."
            flock 9
        fi
        "$root/scripts/setup"
        if [[ ! -f $build_dir/build.ninja ]]; then cmake -S "$root" -B "$build_dir" --preset "$preset"; fi
        cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" --target "${@:-all}"
    } 9>"$build_dir/.build-lock"
} >&2

# Runs a command where only loopback exists, if the machine allows network namespaces. Loopback gets a second
# address there, from which a test can pose as a client of another network.
offline() {
    if unshare -rn ip link set lo up 2>/dev/null; then
        unshare -rn sh -c 'ip link set lo up && ip address add 198.51.100.7/32 dev lo && exec "$@"' sh "$@"
    else
        "$@"
    fi
}
