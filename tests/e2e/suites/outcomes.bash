# Outcomes under faults: what the exit code, standard output and the result
# document say when results are ambiguous, a signal or a time limit strikes,
# a plugin floods its output, the log disk is full or nobody answers.

. "$E2E_SRC/tests/e2e/scenarios.sh"

# upd_devices DEVICE... : the update result names one device per argument,
# "RESULT^ATTRIBUTES^MESSAGE" (attributes of the Device element).
upd_devices() {
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<SVMExecution lang="en">'
        local d result attrs message
        for d in "$@"; do
            IFS='^' read -r result attrs message <<< "$d"
            echo "  <Device $attrs>"
            echo "    <Application componentType=\"FRMW\" version=\"1.2.3\" display=\"$SCENARIO_APP_NAME\">"
            echo "      <SPStatus result=\"$result\"><Message id=\"0\">$message</Message></SPStatus>"
            echo '    </Application>'
            echo '  </Device>'
        done
        echo '  <RebootRequired>0</RebootRequired>'
        echo '</SVMExecution>'
    } > "$E2E_PLUGIN/update.xml"
}

# inv_instances : the two inventoried ports carry instances 1 and 2.
inv_instances() {
    inv 1.2.0 1.2.0
    sed -i '0,/FQDD="NIC.Slot.1-1"/s//& enum="1"/; 0,/FQDD="NIC.Slot.2-1"/s//& enum="2"/' "$E2E_PLUGIN/inventory.xml"
}

SAME_NAME="$SCENARIO_DEVICE display=\"$SCENARIO_DEVICE_NAME\""

test_update_results_are_matched_to_devices_by_identity() {
    result_rows \
        "look-alike ports, port 1 failed | -q | inv 1.2.0 1.2.0; upd_devices 'false^$SAME_NAME^port 1 failed' 'true^$SAME_NAME^port 2 updated' | 0 |
            devices.0.updateResult=failure devices.1.updateResult=failure devices.0.updateMatch=ambiguous
            'devices.0.statusMessages=[\"port 1 failed\",\"port 2 updated\"]' 'devices.1.statusMessages=[\"port 1 failed\",\"port 2 updated\"]'
            unmatchedUpdateResults=[]" \
        "ports told apart by instance | -q | inv_instances; upd_devices 'true^$SAME_NAME enum=\"2\"^port 2 updated' 'false^$SAME_NAME enum=\"1\"^port 1 failed' | 1 |
            devices.0.fqdd=NIC.Slot.1-1 devices.0.updateResult=failure 'devices.0.statusMessages=[\"port 1 failed\"]'
            devices.1.updateResult=success 'devices.1.statusMessages=[\"port 2 updated\"]' devices.0.updateMatch=identity
            'run.error=The update result reports failure'" \
        "named differently, same identity | -q | upd_devices 'true^$SCENARIO_DEVICE display=\"NIC port\" componentID=\"25227\"^done' | 0 |
            'devices.0.name=$SCENARIO_DEVICE_NAME' devices.0.updateResult=success devices.0.updateMatch=identity
            'devices.0.statusMessages=[\"done\"]' unmatchedUpdateResults=[]" \
        "a result for no device | -q | upd_devices 'true^$SAME_NAME^done' 'false^vendorID=\"14E4\" deviceID=\"16D7\" display=\"Other NIC\"^flash failed' | 1 |
            devices.0.updateResult=success unmatchedUpdateResults.0.name='Other NIC' unmatchedUpdateResults.0.updateResult=failure
            unmatchedUpdateResults.0.vendorId=0x14E4 'unmatchedUpdateResults.0.statusMessages=[\"flash failed\"]'
            'unmatchedUpdateResults.0.reason=no matched device has this identity or name'" \
        "a name only | -q | upd_devices 'false^display=\"$SCENARIO_DEVICE_NAME\"^failed' | 1 |
            devices.0.updateResult=failure devices.0.updateMatch=name" \
        "no device named | -q | upd true | 0 | devices.0.updateResult=success devices.0.updateMatch=identity"
}

test_reasons_name_the_time_limit_and_the_unreadable_inventory() {
    result_rows \
        "inventory timed out | -q | pieconfig 's/timeout=\"600\"/timeout=\"1\"/'; plugin_sleep inventory 60 | 1 |
            'run.error=Inventory collection failed: the time limit of 1 seconds ended the inventory plugin'
            plugin.inventory.outcome=31 plugin.inventory.timeLimitSeconds=1 | expect_stdout_contains 'The inventory plugin did not finish within its time limit of 1 seconds and was ended.'" \
        "not XML | -q | echo 'this is no XML' > \$E2E_PLUGIN/inventory.xml | 5 |
            'run.error=The inventory document cannot be read: it is not well-formed XML (Document is empty (line 1))' |
            expect_stdout_contains 'The inventory document of the plugin cannot be read' && expect_stdout_lacks 'not compatible'" \
        "NUL bytes | -q | printf '<SVMInventory>\\0</SVMInventory>' > \$E2E_PLUGIN/inventory.xml | 5 |
            'run.error=The inventory document cannot be read: it holds NUL bytes' |
            expect_stdout_contains 'The inventory document of the plugin cannot be read (it holds NUL bytes); the update was not applied.'" \
        "UTF-16 without a mark | | inv 1.2.0; iconv -f UTF-8 -t UTF-16LE \$E2E_PLUGIN/inventory.xml > \$E2E_PLUGIN/i16; mv \$E2E_PLUGIN/i16 \$E2E_PLUGIN/inventory.xml | 5 |
            'run.error=The inventory document cannot be read: it holds NUL bytes' | expect_stdout_lacks 'not compatible'"
}

test_detected_operating_system_fills_the_document() {
    result_rows \
        "detected | -q -c | sed -i '/<OperatingSystem/d' \$E2E_PLUGIN/inventory.xml | 5 |
            system.operatingSystem.majorVersion='\"$(. /etc/os-release; echo "${VERSION_ID%%.*}")\"'" \
        "from the plugin | -q -c | | 0 | system.operatingSystem.majorVersion='\"12\"' system.operatingSystem.architecture=x64"
}

# alive PID : the process exists and is not a zombie.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

test_time_limit_ends_the_plugins_whole_process_group() {
    scenario_setup
    pieconfig 's/timeout="9900"/timeout="2"/'
    # A helper in the plugin's group and one in a session of its own that
    # keeps standard output; both keep writing into the working folder.
    plugin_hook update '
sh -c "echo \$\$ > \"$E2E_PLUGIN/helper.pid\"; while :; do date > \"\$PWD/helper.beat\"; sleep 0.1; done" &
setsid sh -c "echo \$\$ > \"$E2E_PLUGIN/escaped.pid\"; while :; do date; sleep 0.1; done" &
while [ ! -s "$E2E_PLUGIN/helper.pid" ] || [ ! -s "$E2E_PLUGIN/escaped.pid" ]; do sleep 0.05; done'
    plugin_sleep update 60
    scenario_run -q
    expect_rc 1
    local pid
    for pid in "$(cat "$E2E_PLUGIN/helper.pid")" "$(cat "$E2E_PLUGIN/escaped.pid")"; do
        ! alive "$pid" || fail "plugin helper $pid still runs after the run ended"
    done
    expect_working_folder_gone
    expect_result "$SCENARIO_PKG_NAME" plugin.update.outcome=31 plugin.update.timeLimitSeconds=2 \
        'run.error=Update execution failed: the time limit of 2 seconds ended the update plugin'
    expect_file_contains "$(package_log "$SCENARIO_PKG_NAME")" \
        "The time limit of 2 seconds ended the plugin; its process group was ended with it."
}

history_file() { echo "$T/logs/updatepackage/log/history.jsonl"; }

test_history_never_keeps_a_torn_line() {
    scenario_setup
    scenario_run -q
    expect_rc 0
    rm -rf "$T/prelogs" && cp -a "$T/logs" "$T/prelogs"
    # A run that died mid-write left the start of a record.
    printf '{"schemaVersion":2,"package":{"fileN' >> "$T/prelogs/updatepackage/log/history.jsonl"
    run_pkg "$SCENARIO_PKG" -v
    expect_rc 0
    expect_history 2 run.mode=version
}

test_full_log_disk_keeps_the_outcome_and_says_what_was_lost() {
    scenario_setup
    scenario_run -q
    expect_rc 0
    rm -rf "$T/prelogs" && mkdir -p "$T/prelogs/updatepackage/log"
    # The history's one record, padded so that its page has room for 100 bytes
    # of the next; one page is free besides, which the lock file takes.
    local record pad
    record=$(cat "$(history_file)")
    pad=$((4096 - 100 - ${#record} - 1))
    [ "$pad" -gt 0 ] || fail "record too long"
    printf '{%*s%s\n' "$pad" '' "${record#\{}" > "$T/prelogs/updatepackage/log/history.jsonl"
    rm -rf "$T/logs"
    SANDBOX_LOG_SIZE=4m SANDBOX_LOG_FREE=4096 run_pkg "$SCENARIO_PKG" -q
    expect_rc 0
    expect_stdout_contains "Execution completed successfully."
    expect_history 1
    expect_file_contains "$T/err" "The main log /var/log/vorn/updatepackage/log/$SCENARIO_PKG_NAME.txt could not be written completely"
    expect_file_contains "$T/err" "The result document /var/log/vorn/updatepackage/log/$SCENARIO_PKG_NAME.json could not be written"
    expect_file_contains "$T/err" "The run's line of the history /var/log/vorn/updatepackage/log/history.jsonl could not be written"
}

test_interactive_run_without_an_answer_says_the_update_was_not_applied() {
    result_rows \
        "end of input | | stdin '' | 0 | run.declined=no-answer plugin.update=null devices.0.updateResult=null |
            expect_stdout_contains 'No answer came (end of input); the update was not applied. Use -q for unattended runs.' &&
            expect_stdout_lacks 'entered;'" \
        "answered no | | stdin \$'n\\n' | 0 | run.declined=no plugin.update=null | expect_stdout_lacks 'No answer came'" \
        "answered yes | | stdin \$'y\\n' | 0 | run.declined=null plugin.update.outcome=30" \
        "reboot not answered | | upd true 1; stdin \$'y\\n' | 2 | run.declined=null run.rebootRequested=false |
            expect_stdout_contains 'No answer came (end of input); the system is not rebooted now.'"
}

# interrupted_run SIGNAL ARGS... : runs the scenario package with ARGS in the
# sandbox, sends SIGNAL to it once the update plugin (HOLD=rollback: the
# rollback tool) has started and holds, then lets it finish. $RC is the
# package's exit code. STDIN: a file of answers (default none).
interrupted_run() {
    local signal=$1 hold=${HOLD:-update}
    shift
    SCENARIO_PKG="$T/$SCENARIO_PKG_NAME.BIN"
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$SCENARIO_PKG" || return 1
    : > "$E2E_PLUGIN/$hold.hold"
    cat > "$T/interrupt.sh" <<SCRIPT
#!/bin/bash
"$SCENARIO_PKG" $* > "$T/pkg.out" 2> "$T/pkg.err" < "${STDIN:-/dev/null}" &
pid=\$!
for _ in \$(seq 1 6000); do grep -q '^$hold ' "$E2E_PLUGIN/calls" 2>/dev/null && break; sleep 0.01; done
kill -$signal \$pid
# The run must still be waiting for the plugin: it ends only after the release.
sleep 0.2
kill -0 \$pid && echo waited > "$T/waited"
touch "$E2E_PLUGIN/$hold.release"
wait \$pid
echo \$? > "$T/pkg.rc"
SCRIPT
    chmod +x "$T/interrupt.sh"
    run_pkg "$T/interrupt.sh"
    RC=$(cat "$T/pkg.rc")
    cp "$T/pkg.out" "$T/out"
}

test_termination_signal_during_the_update_reports_what_the_plugin_did() {
    scenario_setup
    upd true 1
    pieconfig 's#<RebootRequired>0<#<RebootRequired>1<#'
    interrupted_run TERM -q -r
    expect_rc 2
    [ -f "$T/waited" ] || fail "the run did not wait for the plugin"
    expect_stdout_contains "Execution completed successfully."
    expect_stdout_contains "Interrupted by signal 15 (SIGTERM): the result of the update is recorded; skipped: framework rollback check, reboot."
    expect_no_reboot
    expect_working_folder_gone
    expect_result_as_logged "$SCENARIO_PKG_NAME" run.rebootRequired=true run.rebootRequested=false run.error=null \
        devices.0.updateResult=success run.interrupted.signal=15 run.interrupted.signalName=SIGTERM \
        'run.interrupted.skippedSteps=["framework rollback check","reboot"]'
    expect_file_contains "$(main_log "$SCENARIO_PKG_NAME")" "Update Result"
}

# The same in the interactive flow, whose actions run on a thread of their own.
test_termination_signal_during_an_interactive_update_reports_what_the_plugin_did() {
    scenario_setup
    upd true 1
    printf 'y\n' > "$T/answers"
    STDIN="$T/answers" interrupted_run TERM
    expect_rc 2
    [ -f "$T/waited" ] || fail "the run did not wait for the plugin"
    expect_stdout_contains "Interrupted by signal 15 (SIGTERM): the result of the update is recorded"
    expect_no_reboot
    expect_working_folder_gone
    expect_result_as_logged "$SCENARIO_PKG_NAME" run.rebootRequired=true devices.0.updateResult=success \
        run.interrupted.signal=15
}

test_termination_signal_during_a_failed_update_reports_the_failure() {
    scenario_setup
    upd false
    interrupted_run HUP -q
    expect_rc 1
    expect_stdout_contains "Interrupted by signal 1 (SIGHUP): the result of the update is recorded; no later step was due."
    expect_result_as_logged "$SCENARIO_PKG_NAME" devices.0.updateResult=failure run.interrupted.signal=1 \
        'run.error=The update result reports failure'
}

test_flooding_plugin_output_is_capped_in_the_logs() {
    scenario_setup
    # 40 MB on each stream and a 30 MB result document.
    plugin_hook update 'head -c 40000000 /dev/zero | tr "\0" x; head -c 40000000 /dev/zero | tr "\0" y >&2
head -c 30000000 /dev/zero | tr "\0" z > update.xml'
    no_document update
    scenario_run -q
    expect_rc 1
    local log size
    log=$(package_log "$SCENARIO_PKG_NAME")
    size=$(stat -c %s "$log")
    [ "$size" -lt 24000000 ] || fail "package log has $size bytes"
    expect_file_contains "$log" "more bytes of plugin output left out of the log]"
    expect_file_contains "$log" "is not read"
    expect_result "$SCENARIO_PKG_NAME" plugin.update.outputBytes=40000000 plugin.update.errorOutputBytes=40000000 \
        'run.error=The update result document cannot be read'
}

test_termination_signal_during_the_rollback_tool_records_what_it_did() {
    scenario_setup
    nic_with_rollback
    upd true 1
    pieconfig 's#<RebootRequired>0<#<RebootRequired>1<#'
    HOLD=rollback interrupted_run TERM -q -r
    expect_rc 2
    [ -f "$T/waited" ] || fail "the run did not wait for the rollback tool"
    expect_stdout_contains "Interrupted by signal 15 (SIGTERM): the result of the update is recorded; skipped: reboot."
    expect_no_reboot
    expect_file_contains "$(package_log "$SCENARIO_PKG_NAME")" "UpdRollBack through framework: Sucessful with exit code: 0"
    expect_result_as_logged "$SCENARIO_PKG_NAME" run.rebootRequired=true run.rebootRequested=false \
        devices.0.updateResult=success run.interrupted.signal=15 'run.interrupted.skippedSteps=["reboot"]'
}
