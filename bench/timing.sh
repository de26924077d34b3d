# Timing helpers of the benchmark scripts (source after setting $work).
# Each measured label is a function LABEL OUTFILE that runs one timed command
# under /usr/bin/time -v writing to OUTFILE.

# measure LABEL: runs LABEL once, appends "wall_seconds max_rss_kib cpu_seconds" to $work/LABEL.times
# (cpu: user + system time of the command and the children it waited for)
measure() {
    local out="$work/$1.time"
    "$1" "$out"
    awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; w=s}
                /User time|System time/ {c+=$2}
                /Maximum resident set size/ {r=$2} END {print w, r, c}' "$out" >> "$work/$1.times"
}

median() { sort -n "$work/$1.times" | awk '{w[NR]=$1} END {print w[int((NR+1)/2)]}'; }
median_cpu() { sort -n -k3 "$work/$1.times" | awk '{c[NR]=$3} END {print c[int((NR+1)/2)]}'; }

# summary LABEL TEXT: one line with the median wall time, its range, the median
# CPU time and the largest peak RSS
summary() {
    sort -n "$work/$1.times" | awk -v label="$2" -v cpu="$(median_cpu "$1")" '{w[NR]=$1; if ($2>r) r=$2}
        END {printf "%-44s median %.3f s  (min %.3f, max %.3f)  cpu %.2f s  peak RSS %.1f MiB\n", label, w[int((NR+1)/2)], w[1], w[NR], cpu, r/1024}'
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
