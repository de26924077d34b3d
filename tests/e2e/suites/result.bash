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
    for row in "-v|version" "--list|list" "-fv|framework-version" "-nx|invalid"; do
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
    [ "$(ls -A "$T/logs/updatepackage/log" | LC_ALL=C sort | tr '\n' ' ')" = ".history.jsonl.lock $PKG_NAME.json $PKG_NAME.txt history.jsonl support " ] ||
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
    # Another run holds the run lock meanwhile.
    run_pkg flock /var/log/vorn/updatepackage/.run.lock "$PKG" -q -fv
    expect_rc 1
    cmp "$T/holder.json" "$(result_json)" || fail "the holder's document was replaced"
    expect_history 2 run.status=176 run.lockHolder=false run.exitCode=1 run.mode=framework-version \
        run.error="An update package is already running"
}

test_termination_signal_leaves_a_complete_document() {
    demo_pkg
    make_stubs
    # The pager of -v stands still until the run is signalled.
    slow_pager 10 "$T/pager.started"
    cat > "$T/interrupt.sh" <<SCRIPT
#!/bin/bash
"$PKG" -v > "$T/pkg.out" 2> "$T/pkg.err" &
pid=\$!
for _ in \$(seq 1 12000); do [ -e "$T/pager.started" ] && break; sleep 0.01; done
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
    slow_pager 60 "$T/pager.started" "$T/pager.release"
    starts_at_once 20 "$T/pager.release" "$PKG" -v
    [ "$(grep -c ' 0$' "$T/rcs")" = 1 ] || fail "winners: $(cat "$T/rcs")"
    local winner
    winner=$(awk '$3 == 0 {print $2}' "$T/rcs")
    RC=0
    expect_result $PKG_NAME run.lockHolder=true run.pid="$winner" run.mode=version
    expect_history 20
    [ "$(grep -c '"lockHolder":true' "$T/logs/updatepackage/log/history.jsonl")" = 1 ] || fail "lock holders in the history"
    [ "$(grep -c '"status":176' "$T/logs/updatepackage/log/history.jsonl")" = 19 ] || fail "refusals in the history"
}

# Silent and interactive runs of the scenario package: result_rows (tests/e2e/scenarios.sh).
. "$E2E_SRC/tests/e2e/scenarios.sh"

NEWER="devices.0.installedVersion=1.2.0 devices.0.packageVersion=1.2.3 devices.0.comparison=newer devices.0.fqdd=NIC.Slot.1-1"

test_silent_runs() {
    result_rows \
        "applied | -q | | 0 | run.mode=silent run.silent=true run.error=null package.releaseId=DEMO1 package.vendorVersion=1.2.3
            system.systemId=0x0A1B applicability.status=0 applicability.stage=dependencies applicability.lockdown=disabled
            applicability.identityModule=not-installed $NEWER devices.0.updateResult=success
            'devices.0.statusMessages=[\"Update successful\"]' 'devices.0.name=$SCENARIO_DEVICE_NAME'
            plugin.inventory.outcome=30 plugin.inventory.exitStatus=0 plugin.update.outcome=30 plugin.update.exitStatus=0
            run.rebootRequired=false run.rebootRequested=false" \
        "reboot pending | -q | upd true 1 | 2 | run.rebootRequired=true run.rebootRequested=false run.error=null
            run.exitCodeMeaning='Reboot required'" \
        "reboot started | -q -r | upd true 1; pieconfig 's#<RebootRequired>0<#<RebootRequired>1<#' | 6 |
            run.rebootRequired=true run.rebootRequested=true run.exitCodeMeaning='Rebooting System'" \
        "check only | -q -c | | 0 | run.mode=check $NEWER devices.0.updateResult=null plugin.update=null" \
        "same version | -q | inv 1.2.3 | 3 | devices.0.comparison=same run.status=13 plugin.update=null
            run.error='A soft dependency is not met, or every installed version is the same or newer'" \
        "inventory fails | -q | no_document inventory | 1 | 'run.error=Inventory collection failed (outcome code 1)'
            applicability.status=null plugin.update=null" \
        "update reports failure | -q | upd false | 1 | devices.0.updateResult=failure
            'run.error=The update result reports failure'" \
        "update fails, a rule asks for a reboot | -q | upd false; rule RebootRequiredRule | 1 |
            devices.0.updateResult=failure run.rebootRequired=false run.rebootRequested=false" \
        "update fails, a rule asks for a power cycle | -q | upd false; rule ContainerPowerCycleRequiredRule | 1 |
            run.powerCycleRequired=false" \
        "plugin exits 3 | -q | plugin_exit update 3 | 1 | plugin.update.exitStatus=3
            'run.error=Update execution failed (outcome code 30, exit status: 3)'" \
        "lockdown | -q | ctl lockdown=1 | 5 | applicability.lockdown=enabled plugin.inventory=null
            'run.error=Update is terminated, as lockdown mode is enabled'" \
        "other system | -q | smbios_tables 0FFF | 5 | applicability.status=5 applicability.stage=system
            system.systemId=0x0FFF devices=[] run.error!=null" \
        "selective update | -q -su=nic.slot.1-1 | inv 1.2.0 1.2.0 | 0 | devices.0.fqdd=NIC.Slot.1-1
            devicesLeftOut.0.fqdd=NIC.Slot.2-1 devicesLeftOut.0.reason=filtered-by-su"
}

test_interactive_runs() {
    result_rows \
        "confirmed | | stdin \$'y\\n' | 0 | run.mode=interactive run.silent=false run.argv=[] $NEWER
            devices.0.updateResult=success plugin.update.outcome=30 run.error=null" \
        "declined | | stdin \$'n\\n' | 0 | run.mode=interactive $NEWER devices.0.updateResult=null plugin.update=null
            run.error=null" \
        "reboot answered no | | upd true 1; stdin \$'y\\nn\\n' | 2 | run.rebootRequired=true run.rebootRequested=false" \
        "reboot answered yes | | upd true 1; stdin \$'y\\ny\\n' | 6 | run.rebootRequired=true run.rebootRequested=true"
}
