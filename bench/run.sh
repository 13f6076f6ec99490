#!/usr/bin/env bash
# Whole-program benchmarks of echoxlat against the floor of its job.
#
#     bench/run.sh
#
# Builds a Release echoxlat, generates configurations of 2,000, 100,000 and
# 1,000,000 areas in a temporary folder, and times, in alternating pairs:
#   - 2,000 areas (the size users run) against floor.c, which puts the same
#     bytes untranslated in place of AREAS.BBS with the same durable
#     replacement, each sample being many runs in a row;
#   - 1,000,000 areas against dd making a durable copy of the same file, and
#     against the same conversion written in awk (echoxlat.awk, whose
#     output is checked to be the same, and synced as echoxlat's is);
#   - 100,000 and 1,000,000 areas for peak memory, which must not grow.
# Prints medians, the ratio of the medians, throughput and peak memory.
#
# Environment: BUILD_DIR (default build-bench beside this folder), PAIRS
# (default 5), AWK_PAIRS (default 3), SMALL_REPS (runs per 2,000-area
# sample, default 200), SEED (default 1), CMAKE_ARGS (more configure
# arguments, split on blanks), MICRO=1 (also run the micro-benchmarks
# afterwards), TMPDIR (where the temporary folder goes; it needs about
# 600 MiB).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build-bench}
pairs=${PAIRS:-5}
awk_pairs=${AWK_PAIRS:-3}
small_reps=${SMALL_REPS:-200}
seed=${SEED:-1}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
read -r -a extra <<<"${CMAKE_ARGS:-}"
targets=(echoxlat echoxlat_runstat echoxlat_floor)
[[ ${MICRO:-0} == 1 ]] && targets+=(echoxlat_micro)
# Quiet unless the build fails.
if ! log=$({ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DECHOXLAT_BENCH=ON "${extra[@]}" &&
    cmake --build "$build" --target "${targets[@]}"; } 2>&1); then
    echo "$log" >&2
    exit 1
fi
echoxlat=$build/echoxlat
runstat=$build/bench/echoxlat_runstat
floor=$build/bench/echoxlat_floor

work=$(mktemp -d -t echoxlat-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir "$work/run"

for areas in 2000 100000 1000000; do
    python3 "$here/gen_config.py" "$areas" "$seed" "$work/$areas.cfg"
done

# sample NAME REPS STDOUT STDERR COMMAND...: runs COMMAND REPS times from the
# run folder and appends "<wall ns per run> <peak KiB> <CPU ns per run>
# <minor faults>" to the NAME file.
sample() {
    local name=$1 reps=$2 out=$3 err=$4
    shift 4
    local wall rss status cpu faults
    read -r wall rss status cpu faults < <(cd "$work/run" && "$runstat" "$reps" "$out" "$err" "$@")
    if [[ $status != 0 ]]; then
        echo "$* exited with status $status" >&2
        exit 1
    fi
    echo "$((wall / reps)) $rss $((cpu / reps)) $faults" >>"$work/$name"
}

# median NAME COLUMN: the median of one column of a samples file.
median() {
    cut -d' ' -f"$2" "$work/$1" | sort -n | awk '{ v[NR] = $1 }
        END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

ms() { awk -v ns="$1" 'BEGIN { printf "%.3f ms", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mibs() { awk -v bytes="$1" -v ns="$2" 'BEGIN { printf "%.0f MiB/s", bytes / 1048576 / (ns / 1e9) }'; }

# pairs COUNT: runs the commands in the arrays side_a and side_b COUNT times
# each, the order swapped from one pair to the next so
# that neither always runs on a disk the other has just made busy.
pairs() {
    for ((i = 0; i < $1; ++i)); do
        if ((i % 2)); then "${side_b[@]}"; "${side_a[@]}"; else "${side_a[@]}"; "${side_b[@]}"; fi
    done
}

# The awk script must make the same file, or the comparison means nothing.
(cd "$work/run" && "$echoxlat" "$work/2000.cfg" "Sysop Name" >/dev/null 2>&1 &&
    LC_ALL=C awk -v sysop="Sysop Name" -f "$here/echoxlat.awk" "$work/2000.cfg" >awk.bbs &&
    cmp -s awk.bbs AREAS.BBS) || { echo "echoxlat.awk and echoxlat disagree" >&2; exit 1; }

# The progress text goes where a cron job sends it, as the floor's output
# does; a progress log rewritten on every run is timed as well, apart.
side_a=(sample x2000 "$small_reps" /dev/null /dev/null "$echoxlat" "$work/2000.cfg" "Sysop Name")
side_b=(sample floor2000 "$small_reps" /dev/null /dev/null "$floor" "$work/2000.cfg")
pairs "$pairs"
for ((i = 0; i < pairs; ++i)); do
    sample log2000 "$small_reps" "$work/progress.out" "$work/messages.err" \
        "$echoxlat" "$work/2000.cfg" "Sysop Name"
done

for areas in 1000000 100000; do
    side_a=(sample "x$areas" 1 "$work/progress.out" "$work/messages.err"
        "$echoxlat" "$work/$areas.cfg" "Sysop Name")
    side_b=(sample "dd$areas" 1 /dev/null /dev/null
        dd if="$work/$areas.cfg" of="$work/copy.out" bs=1M conv=fsync)
    pairs "$pairs"
done
# The awk script's AREAS.BBS is synced as well, as echoxlat's is.
for ((i = 0; i < awk_pairs; ++i)); do
    sample awk1000000 1 /dev/null /dev/null \
        env LC_ALL=C sh -c 'awk -v sysop="Sysop Name" -f "$1" "$2" >"$3" && sync "$3"' sh \
        "$here/echoxlat.awk" "$work/1000000.cfg" "$work/run/awk.bbs"
done

# report AREAS OTHER TARGET: echoxlat's median against OTHER's.
report() {
    local areas=$1 other=$2 target=$3 size x o
    size=$(stat -c %s "$work/$areas.cfg")
    x=$(median "x$areas" 1)
    o=$(median "$other$areas" 1)
    printf '%9s areas (%6.1f MiB)  echoxlat %12s %9s  cpu %12s  peak %6d KiB  faults %d\n' \
        "$areas" "$(awk -v b="$size" 'BEGIN { print b / 1048576 }')" "$(ms "$x")" \
        "$(mibs "$size" "$x")" "$(ms "$(median "x$areas" 3)")" "$(median "x$areas" 2)" \
        "$(median "x$areas" 4)"
    printf '%28s %-8s %12s %9s  cpu %12s  peak %6d KiB  faults %d\n' "" "$other" "$(ms "$o")" \
        "$(mibs "$size" "$o")" "$(ms "$(median "$other$areas" 3)")" "$(median "$other$areas" 2)" \
        "$(median "$other$areas" 4)"
    printf '%28s ratio    %s (%s)\n' "" "$(ratio "$x" "$o")" "$target"
}

echo "echoxlat $("$echoxlat" 2>&1 | head -n1 | sed 's/.*v\.//'), $pairs pairs ($awk_pairs for awk), medians; $small_reps runs per 2,000-area sample"
report 2000 floor "target <= 1.3"
printf '%28s with its progress text to a log file, rewritten each run: %s\n' "" \
    "$(ms "$(median log2000 1)")"
report 1000000 dd "target <= 1.5"
report 1000000 awk "target <= 0.1"
report 100000 dd "no target"
rss100k=$(median x100000 2)
rss1m=$(median x1000000 2)
max100k=$(cut -d' ' -f2 "$work/x100000" | sort -n | tail -n1)
max1m=$(cut -d' ' -f2 "$work/x1000000" | sort -n | tail -n1)
echo "peak RSS, median of the runs: $rss100k KiB at 100,000 areas, $rss1m KiB at 1,000,000 (target <= 8192, 1M <= 100k); largest: $max100k and $max1m KiB"
echo "pages touched (minor faults, median): $(median x100000 4) at 100,000 areas, $(median x1000000 4) at 1,000,000"
if [[ -x /usr/bin/time ]]; then
    (cd "$work/run" && /usr/bin/time -v "$echoxlat" "$work/1000000.cfg" "Sysop Name" \
        >/dev/null 2>"$work/time.err") || true
    echo "cross-check, /usr/bin/time -v at 1,000,000 areas: $(grep 'Maximum resident' "$work/time.err" | sed 's/^[[:space:]]*//')"
fi
if [[ ${MICRO:-0} == 1 ]]; then
    "$build/bench/echoxlat_micro"
fi
