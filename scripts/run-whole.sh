#!/bin/sh
# run-whole.sh BUILD_DIR...: runs every unit_* and platform_* test binary of each build tree
# whole (all its tests in one process, as a developer runs it by hand; ctest runs one test
# per process, which hides what one test leaves to the next), in a shuffled order, once.
# All binaries take one seed, printed first: --gtest_shuffle --gtest_random_seed=N repeats
# an order (ZQMAP_SHUFFLE_SEED=N sets it here). The binaries need no environment.
# As root, each binary runs with a /tmp of its own (an empty tmpfs in a private mount
# namespace), which must be empty again when it ends: no test writes outside its temporary
# roots, nor leaves one behind. A binary whose parameterised cases print as bytes fails too:
# their names would change from run to run. Logs: BUILD_DIR/Testing/run-whole/NAME.log.
set -eu
cd "$(dirname "$0")/.."
self="$(pwd)/scripts/run-whole.sh"

# One binary (xargs gives them out): --one BINARY SEED PRIVATE_TMP(0|1).
if [ "${1:-}" = --one ]; then
    bin=$2 seed=$3 private=$4
    name=$(basename "$bin")
    logdir=$(dirname "$(dirname "$bin")")/Testing/run-whole
    log=$logdir/$name.log
    # A case gtest can only print as its bytes (pointers, padding) names a different test
    # each run, under ctest too.
    if "$bin" --gtest_list_tests 2>&1 | grep -q -- '-byte object <'; then
        echo "FAILED $bin: parameterised cases that print as bytes (give them a PrintTo and names):"
        "$bin" --gtest_list_tests 2>&1 | grep -- '-byte object <' | head -n 5
        exit 4
    fi
    rc=0
    if [ "$private" = 1 ]; then
        # shellcheck disable=SC2016 # expanded by the inner shell
        unshare --mount --propagation private sh -c '
            mount -t tmpfs -o mode=1777 zqmap-run-whole /tmp || exit 125
            rc=0
            TMPDIR=/tmp "$@" || rc=$?
            left=$(ls -A /tmp)
            if [ -n "$left" ]; then
                echo "run-whole: left in /tmp:" $left
                [ "$rc" -ne 0 ] || rc=3
            fi
            exit "$rc"' sh "$bin" --gtest_shuffle --gtest_random_seed="$seed" >"$log" 2>&1 || rc=$?
    else
        "$bin" --gtest_shuffle --gtest_random_seed="$seed" >"$log" 2>&1 || rc=$?
    fi
    if [ "$rc" -eq 0 ]; then
        echo "passed $bin"
    else
        echo "FAILED $bin (exit $rc), the end of $log:"
        tail -n 30 "$log"
    fi
    exit "$rc"
fi

[ $# -gt 0 ] || { echo "usage: $0 BUILD_DIR..." >&2; exit 2; }
# The sanitizer tree aborts on its first finding, as under ctest.
: "${ASAN_OPTIONS:=detect_leaks=1:abort_on_error=1}"
: "${UBSAN_OPTIONS:=print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS UBSAN_OPTIONS
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}
seed=${ZQMAP_SHUFFLE_SEED:-$(( $(date +%s) % 99999 + 1 ))}

# A private /tmp needs root and must not hide the trees themselves.
private=0
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && unshare --mount true 2>/dev/null; then
    private=1
    for d in "$(pwd)" "$@"; do
        case "$(realpath "$d")/" in /tmp/*) private=0 ;; esac
    done
fi
[ "$private" = 1 ] || echo "run-whole: no private /tmp (needs root, and trees outside /tmp): /tmp is not checked"

for dir in "$@"; do
    [ -d "$dir/tests" ] || { echo "run-whole: $dir/tests: no build tree" >&2; exit 2; }
    mkdir -p "$dir/Testing/run-whole"
done
# One binary a line.
list=$(for dir in "$@"; do
    for b in "$dir"/tests/unit_* "$dir"/tests/platform_*; do
        if [ -f "$b" ] && [ -x "$b" ]; then realpath "$b"; fi
    done
done)
count=$(printf '%s\n' "$list" | grep -c . || true)
[ "$count" -gt 0 ] || { echo "run-whole: no unit_* or platform_* binary in $*" >&2; exit 2; }
echo "run-whole: $count binaries, shuffled with seed $seed, $jobs at a time"
results=$(printf '%s\n' "$list" | xargs -P "$jobs" -I{} "$self" --one {} "$seed" "$private" || true)
printf '%s\n' "$results"
passed=$(printf '%s\n' "$results" | grep -c '^passed ' || true)
failed=$(printf '%s\n' "$results" | grep -c '^FAILED ' || true)
[ "$failed" -eq 0 ] || echo "run-whole: to repeat an order: BINARY --gtest_shuffle --gtest_random_seed=$seed"
echo "run-whole: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -eq "$count" ]
