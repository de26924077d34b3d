# The result document and the history line of each kind of run.

PKG_NAME=Demo_LN_1.2.3_A00

demo_pkg() {
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$DEMO_PACKAGE_SRC" "$PKG"
}

result_json() { echo "$T/logs/updatepackage/log/$PKG_NAME.json"; }

# Keeps the log tree of the last run for the next one.
carry_logs() {
    rm -rf "$T/prelogs" && cp -a "$T/logs" "$T/prelogs"
}

test_informational_runs_and_extract() {
    demo_pkg
    local size
    size=$(stat -c %s "$PKG")
    run_pkg "$PKG" -h
    expect_rc 0
    expect_result $PKG_NAME run.mode=help run.argv='["-h"]' run.error=null run.lockHolder=true \
        package.fileName=$PKG_NAME.BIN package.size="$size" package.frameworkVersion=23.12.02.391 \
        run.exitCodeMeaning=Success logs.main=/var/log/vorn/updatepackage/log/$PKG_NAME.txt \
        logs.package=/var/log/vorn/updatepackage/log/support/$PKG_NAME.log
    expect_history 1 run.mode=help
    cmp <(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))' "$(result_json)") \
        <(python3 -c 'import json,sys; print(json.dumps(json.loads(open(sys.argv[1]).read()), sort_keys=True))' \
            "$T/logs/updatepackage/log/history.jsonl") || fail "the history line is not the document"

    local row
    for row in "-v|version" "--list|list" "-fv|framework-version" "-n|invalid"; do
        carry_logs
        run_pkg "$PKG" "${row%%|*}"
        expect_result $PKG_NAME run.mode="${row#*|}" run.argv.0="${row%%|*}" || return 1
    done
    expect_history 5 run.mode=invalid run.exitCode=1 run.status=142 \
        run.error="Invalid command line or option combination"

    carry_logs
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_rc 0
    expect_result $PKG_NAME run.mode=extract run.argv.1="$T/cwd/out" run.error=null
    carry_logs
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_rc 1
    expect_result $PKG_NAME run.mode=extract run.status=142
    expect_history 7
    [ "$(ls -A "$T/logs/updatepackage/log" | sort | tr '\n' ' ')" = "$PKG_NAME.json $PKG_NAME.txt history.jsonl support " ] ||
        fail "log folder holds: $(ls -A "$T/logs/updatepackage/log")"
}

test_bytes_that_are_not_utf8_become_replacement_characters() {
    demo_pkg
    run_pkg "$PKG" --extract "$T/cwd/"$'\xff\xfe'
    expect_rc 0
    expect_result $PKG_NAME run.argv.1="$T/cwd/"$'\xef\xbf\xbd\xef\xbf\xbd'
}

test_refused_start_writes_only_its_history_line() {
    demo_pkg
    run_pkg "$PKG" -fv
    carry_logs
    cp "$(result_json)" "$T/holder.json"
    printf '1' > "$T/prelogs/updatepackage/.lock"
    run_pkg "$PKG" -q -fv
    expect_rc 1
    cmp "$T/holder.json" "$(result_json)" || fail "the holder's document was replaced"
    expect_history 2 run.status=176 run.lockHolder=false run.exitCode=1 run.mode=framework-version \
        run.error="An update package is already running"
}

test_termination_signal_leaves_a_complete_document() {
    demo_pkg
    make_stubs
    # The pager of -v stands still until the run is signalled.
    cat > "$T/stubs/less" <<STUB
#!/bin/sh
touch "$T/pager.started"
cat > /dev/null
sleep 10
STUB
    chmod +x "$T/stubs/less"
    cat > "$T/interrupt.sh" <<SCRIPT
#!/bin/bash
"$PKG" -v > "$T/pkg.out" 2> "$T/pkg.err" &
pid=\$!
for _ in \$(seq 1 1000); do [ -e "$T/pager.started" ] && break; sleep 0.01; done
kill -TERM \$pid
wait \$pid
echo \$? > "$T/pkg.rc"
SCRIPT
    chmod +x "$T/interrupt.sh"
    run_pkg "$T/interrupt.sh"
    RC=$(cat "$T/pkg.rc")
    [ "$RC" = 1 ] || fail "exit code $RC"
    expect_result $PKG_NAME run.mode=version run.status=1 run.exitCodeMeaning=Failure \
        run.error="Interrupted by signal 15 (SIGTERM); the run is ended and cleaned up."
    expect_history 1 run.exitCode=1
}

test_twenty_parallel_starts_leave_twenty_lines_and_the_holders_document() {
    demo_pkg
    make_stubs
    cat > "$T/stubs/less" <<STUB
#!/bin/sh
cat > /dev/null
sleep 3
STUB
    chmod +x "$T/stubs/less"
    cat > "$T/many.sh" <<SCRIPT
#!/bin/bash
pids=()
for i in \$(seq 1 20); do
    "$PKG" -v > /dev/null 2>&1 &
    pids+=(\$!)
done
for pid in "\${pids[@]}"; do wait \$pid; echo "\$pid \$?" >> "$T/rcs"; done
SCRIPT
    chmod +x "$T/many.sh"
    run_pkg "$T/many.sh"
    [ "$(grep -c ' 0$' "$T/rcs")" = 1 ] || fail "winners: $(cat "$T/rcs")"
    local winner
    winner=$(awk '$2 == 0 {print $1}' "$T/rcs")
    RC=0
    expect_result $PKG_NAME run.lockHolder=true run.pid="$winner" run.mode=version
    expect_history 20
    [ "$(grep -c '"lockHolder":true' "$T/logs/updatepackage/log/history.jsonl")" = 1 ] || fail "lock holders in the history"
    [ "$(grep -c '"status":176' "$T/logs/updatepackage/log/history.jsonl")" = 19 ] || fail "refusals in the history"
}
