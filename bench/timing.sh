# Timing helpers of the benchmark scripts (source after setting $work).
# Each measured label is a function LABEL OUTFILE that runs one timed command
# under /usr/bin/time -v writing to OUTFILE.

# measure LABEL: runs LABEL once, appends "wall_seconds max_rss_kib" to $work/LABEL.times
measure() {
    local out="$work/$1.time"
    "$1" "$out"
    awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; w=s}
                /Maximum resident set size/ {r=$2} END {print w, r}' "$out" >> "$work/$1.times"
}

median() { sort -n "$work/$1.times" | awk '{w[NR]=$1} END {print w[int((NR+1)/2)]}'; }

# summary LABEL TEXT: one line with the median, the range and the largest peak RSS
summary() {
    sort -n "$work/$1.times" | awk -v label="$2" '{w[NR]=$1; if ($2>r) r=$2}
        END {printf "%-44s median %.3f s  (min %.3f, max %.3f)  peak RSS %.1f MiB\n", label, w[int((NR+1)/2)], w[1], w[NR], r/1024}'
}
