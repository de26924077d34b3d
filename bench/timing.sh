# Timing helpers of the benchmark scripts (source after setting $work).
# Each measured label is a function LABEL OUTFILE that runs one timed command
# under /usr/bin/time -v writing to OUTFILE. Figures are kept per form
# ($form, see interleave below) in $work/FORM.LABEL.times.

times_of() { echo "$work/${form:-settled}.$1.times"; }

# measure LABEL: runs LABEL once, appends "wall_seconds max_rss_kib cpu_seconds" to its times file
# (cpu: user + system time of the command and the children it waited for)
measure() {
    local out="$work/$1.time"
    "$1" "$out"
    awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; w=s}
                /User time|System time/ {c+=$2}
                /Maximum resident set size/ {r=$2} END {print w, r, c}' "$out" >> "$(times_of "$1")"
}

median() { sort -n "$(times_of "$1")" | awk '{w[NR]=$1} END {print w[int((NR+1)/2)]}'; }
median_cpu() { sort -n -k3 "$(times_of "$1")" | awk '{c[NR]=$3} END {print c[int((NR+1)/2)]}'; }

# median_ratio A B: the median over the rounds of A's wall time over B's in
# the same round. Both ran close together, so load that comes and goes hits
# both alike; steadier on a shared machine than the ratio of the medians.
median_ratio() {
    paste -d' ' "$(times_of "$1")" "$(times_of "$2")" | awk '$4 > 0 {print $1 / $4}' | sort -g |
        awk '{r[NR]=$1} END {if (NR) printf "%.2f", r[int((NR+1)/2)]; else printf "-"}'
}

# summary LABEL TEXT: one line with the median wall time, its range, the median
# CPU time and the largest peak RSS
summary() {
    sort -n "$(times_of "$1")" | awk -v label="$2" -v cpu="$(median_cpu "$1")" '{w[NR]=$1; if ($2>r) r=$2}
        END {printf "%-44s median %.3f s  (min %.3f, max %.3f)  cpu %.2f s  peak RSS %.1f MiB\n", label, w[int((NR+1)/2)], w[1], w[NR], cpu, r/1024}'
}

# ratio_line TEXT A B [GOAL]: A against B as the ratio of the medians and the
# median of the per-round ratios
ratio_line() {
    awk -v t="$1" -v a="$(median "$2")" -v b="$(median "$3")" -v r="$(median_ratio "$2" "$3")" -v g="${4:-}" \
        'BEGIN {printf "  %-40s %.2f (per round: median %s)%s\n", t, a/b, r, g == "" ? "" : "  goal: at most " g}'
}

# settle FILE_OR_FOLDER...: before each timed command, the writes of the
# previous one reach the disk and, where we may, the page cache is dropped and
# the inputs read back into it. Otherwise the blocks and pages freed by the last
# deletion are reclaimed during whichever command comes next, which then takes
# up to twice its time. BENCH_DROP_CACHES=0 keeps the cache.
settle() {
    sync
    if [ "${BENCH_DROP_CACHES:-1}" = 1 ] && echo 1 2> /dev/null > /proc/sys/vm/drop_caches; then
        find "$@" -type f -exec cat {} + > /dev/null 2>&1 || true
    fi
}

# Forms of a benchmark run: each gives the same commands another machine.
#   settled    settle before each timed command (the writes of the last one on
#              disk, page cache dropped, inputs read back)
#   unsettled  as hyperfine's usual form: the previous output is removed just
#              before each timed command (--prepare), nothing else; the kernel's
#              writeback and reclaim of earlier outputs go on meanwhile
#   busy       unsettled while another process keeps one core busy
# BENCH_FORMS picks and orders them (default: all three).
bench_forms() { echo "${BENCH_FORMS:-settled unsettled busy}"; }

form_title() {
    case "$1" in
    settled) echo "settled (sync, page cache dropped, inputs read back before each command)" ;;
    unsettled) echo "unsettled (previous output removed before each command, no cache drop)" ;;
    busy) echo "busy (unsettled, one core kept busy by another process)" ;;
    esac
}

# busy_core_start / busy_core_stop: one process spinning on a core, at the
# priority of the timed commands, so that it competes with them as equals.
# Started by the benchmark, ended by it (and when the script exits).
busy_pid=
busy_core_start() {
    if command -v stress-ng > /dev/null; then
        nice -n "${BENCH_NICE:--10}" stress-ng --cpu 1 --cpu-method int64 --quiet &
    else
        nice -n "${BENCH_NICE:--10}" awk 'BEGIN {for (;;) x++}' &
    fi
    busy_pid=$!
    trap busy_core_stop EXIT
}
busy_core_stop() {
    if [ -n "$busy_pid" ]; then
        kill "$busy_pid" 2> /dev/null || true
        wait "$busy_pid" 2> /dev/null || true
        busy_pid=
    fi
}

# interleave FORM ROUNDS LABEL...: a warm-up round, then ROUNDS rounds of the
# labelled commands, side by side: each round starts at another command, so
# that none always follows the same one. Before each command the script's
# `prepare` removes what the last one wrote; in the settled form `settle` then
# runs over the script's $settle_inputs array. The script's `warmed LABEL`
# checks each command's output in the warm-up round. $form is FORM afterwards.
interleave() {
    form=$1
    local rounds=$2
    shift 2
    local labels=("$@") n=$#
    rm -f "$work/$form".*.times
    [ "$form" != busy ] || busy_core_start
    local i k what
    for ((i = 0; i <= rounds; i++)); do
        for ((k = 0; k < n; k++)); do
            what=${labels[$(((k + i) % n))]}
            prepare
            [ "$form" != settled ] || settle "${settle_inputs[@]}"
            if [ "$i" = 0 ]; then
                "$what" /dev/null > /dev/null
                warmed "$what"
            else
                measure "$what"
            fi
        done
    done
    prepare
    [ "$form" != busy ] || busy_core_stop
    form_load="$(cut -d' ' -f1-3 /proc/loadavg)"
}
