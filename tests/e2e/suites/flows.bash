# Update flows end to end: the demo package with a scripted plugin, synthetic
# SMBIOS tables and the simulated controller (tests/e2e/scenarios.sh).

. "$E2E_SRC/tests/e2e/scenarios.sh"

test_simulated_controller_and_smbios_tables_reach_the_package() {
    scenario_setup
    ctl pm_status=3 product_name=Acme default_product_name=AcmeDefault lockdown=1
    smbios_tables 0A1B "Other Corp"
    # Reading the package description for -su gathers the brand details.
    scenario_run -q -su=nic.slot.1-1
    expect_controller_request "30 A9 12 00 00 00"
    expect_controller_request "30 D0 01 29 08 00 00 00"
    expect_controller_request "30 A9 14 00 00 00"
    local log
    log=$(package_log "$SCENARIO_PKG_NAME")
    expect_file_contains "$log" "branding_type: SEBTCompleteRebrand"
    expect_file_contains "$log" 'product_name: "Acme"'
    expect_file_contains "$log" "is_locked: true"
    expect_file_contains "$log" 'manufacturer_name: "Other Corp"'
}

# Texts of the runs below, as the flows print them.
WARN='WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. THESE ACTIONS MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!'
M_NEWER=$' The version of this Update Package is newer than the currently installed version. \n   Software application name: Demo Firmware \n   Package version: 1.2.3 \n   Installed version: 1.2.0'
M_SAME=$'The version of this Update Package is the same as the currently installed version.\n   Software application name: Demo Firmware\n   Package version: 1.2.3\n   Installed version:1.2.3'
RESULT_NEWER="Device: Demo 10GbE Adapter;Application: Demo Firmware;Previous version: 1.2.0;New version: 1.2.3"

Q_HEAD=$'Collecting inventory...\nRunning validation...\n'
Q_UPDATED="$Q_HEAD$M_NEWER
Executing update...
$WARN
Execution completed successfully.
"
Q_CHECKED="$Q_HEAD$M_NEWER
"
Q_SAME_REFUSED="$Q_HEAD$M_SAME
Update can be forced by using the -f command-line option in silent mode.
"
Q_SAME_FORCED="$Q_HEAD$M_SAME
Executing update...
$WARN
Execution completed successfully.
"
Q_LOCKDOWN=$'Collecting inventory...\n\nUpdate is terminated, lockdown mode enabled\n'

I_HEAD=$'Collecting inventory...\n..\nRunning validation...\nUpdate Package is valid for this system\n\nDevice: Demo 10GbE Adapter\n\nThe version of this Update Package is greater than the currently installed version. \nSoftware application name: Demo Firmware\nPackage version: 1.2.3\nInstalled version: 1.2.0\nContinue? Y/N\n'
I_UPDATE="Executing update...
$WARN
..

Device: Demo 10GbE Adapter
	Application: Demo Firmware
	Update successful
"
I_FORCED=$'y entered; update was forced by user\n'
I_DONE="$I_HEAD$I_FORCED$I_UPDATE"$'\nThe update completed successfully\n'
I_DECLINED="$I_HEAD"$'n entered; usr chose not to update\n'
I_INVALID_THEN_YES="$I_HEAD"$'Invalid input.\nInvalid input.\nInvalid input.\n'"$I_FORCED$I_UPDATE"$'\nThe update completed successfully\n'
I_ASKED_REBOOT="$I_HEAD$I_FORCED$I_UPDATE"$'Would you like to reboot your system now?\n\nContinue? Y/N\n\nWould you like to reboot your system now?\n'
# No answer at the questions (standard input at its end).
I_NO_ANSWER="$I_HEAD"$'No answer came (end of input); the update was not applied. Use -q for unattended runs.\n'
I_REBOOT_NO_ANSWER="$I_HEAD$I_FORCED$I_UPDATE"$'Would you like to reboot your system now?\n\nContinue? Y/N\nNo answer came (end of input); the system is not rebooted now.\n\nWould you like to reboot your system now?\n'
I_POWER_CYCLE="$I_HEAD$I_FORCED$I_UPDATE"$'\nTo enable the update the container power cycle operation is required to be applied.\n'
I_RESULT_FALSE="$I_HEAD$I_FORCED"$'Executing update...\n'"$WARN"$'\n..\n\nDevice: Demo 10GbE Adapter\n\tApplication: Demo Firmware\n\tUpdate failed\n\nThe update failed to complete\n'
I_RUN_FAILED="$I_HEAD$I_FORCED"$'Executing update...\n'"$WARN"$'\n..\n\nThe update failed to complete\n'
I_INVENTORY_FAILED=$'Collecting inventory...\n..\n\nInventory collection failed\n'
I_NO_DEVICE=$'Collecting inventory...\n..\nRunning validation...\nThis Update Package is not compatible with your system configuration..\n'
I_NOT_COMPATIBLE=$'Collecting inventory...\n..\nRunning validation...\nUpdate Package is valid for this system\n\nThis Update Package is not compatible with your system Configuration\n'
I_NOT_PREPARED=$'Installation Failed\n'
I_MOVE_FAILED="$I_HEAD$I_FORCED"
I_CHECKED=$'Collecting inventory...\n..\nRunning validation...\nUpdate Package is valid for this system\n'

CONTROLLER_RESET='expect_controller_request "06 02"'
# On a 17G system the payload is copied: the update saw both the copy and the original.
PAYLOAD_KEPT='grep "^files: " "$E2E_PLUGIN/calls" > "$T/files" && grep -q " \./payload/firmware.bin " "$T/files" && grep -q " \./firmware.bin " "$T/files"'

test_silent_flow_scenarios() {
    run_scenarios \
        "newer version is updated     | -q       |                                 | 0 | Q_UPDATED       | Update complete;$RESULT_NEWER | no  | -" \
        "check of a newer version     | -q -c    |                                 | 0 | Q_CHECKED       | Update Package is valid for this system | no | -" \
        "same version is refused      | -q       | inv 1.2.3                       | 3 | Q_SAME_REFUSED  | Update was not applied | no | -" \
        "same version forced          | -q -f    | inv 1.2.3                       | 0 | Q_SAME_FORCED   | Update complete;Device: Demo 10GbE Adapter;Application: Demo Firmware;Previous version: 1.2.3;New version: 1.2.3 | no | -" \
        "reboot needed, not asked for | -q       | upd true 1                      | 2 | Q_UPDATED       | Update ready to be applied at reboot;$RESULT_NEWER | no | -" \
        "reboot needed and -r         | -q -r    | upd true 1; pieconfig 's#<RebootRequired>0#<RebootRequired>1#' | 6 | Q_UPDATED | Update ready to be applied at reboot;$RESULT_NEWER | yes | -" \
        "container power cycle        | -q       | pkgxml 's/containerPowerCycleRequired=\"false\"/containerPowerCycleRequired=\"true\"/' | 15 | Q_UPDATED | Update complete;$RESULT_NEWER | yes | -" \
        "lockdown stops the inventory | -q       | ctl lockdown=1                  | 5 | Q_LOCKDOWN      | - | no | -" \
        "rollback of a moved payload  | -q       | nic_with_rollback               | 0 | Q_UPDATED       | - | no | ./firmware.bin\n" \
        "rollback, payload not moved  | -q       | nic_with_rollback; pieconfig 's#<CopyRequired>1#<CopyRequired>0#' | 0 | Q_UPDATED | - | no | ./payload/firmware.bin\n" \
        "rollback on a 17G system     | -q       | nic_with_rollback; ctl generation=0x60; pieconfig 's#<CopyRequired>#<RedfishRollbackRequired>1</RedfishRollbackRequired>&#' | 0 | Q_UPDATED | - | no | ./firmware.bin\n | $PAYLOAD_KEPT" \
        "rule asks for a reboot, -r   | -q -r    | activation_rule RebootRequiredRule; pieconfig 's#<RebootRequired>0#<RebootRequired>1#' | 6 | Q_UPDATED | Update complete;$RESULT_NEWER | yes | -" \
        "rule asks for a power cycle  | -q       | activation_rule ContainerPowerCycleRequiredRule | 15 | Q_UPDATED | Update complete;$RESULT_NEWER | yes | -" \
        "rule asks for a reset        | -q       | activation_rule BMCResetRequiredRule | 0 | Q_UPDATED | Update complete;$RESULT_NEWER | no | - | $CONTROLLER_RESET"
}

test_interactive_flow_scenarios() {
    run_scenarios \
        "answered yes                 |          | stdin \$'y\\n'                   | 0 | I_DONE          | Update complete;$RESULT_NEWER | no | -" \
        "answered no                  |          | stdin \$'n\\n'                   | 0 | I_DECLINED      | - | no | -" \
        "invalid answers, then yes    |          | stdin \$'YES\\n y\\n\\ny\\r\\n'  | 0 | I_INVALID_THEN_YES | Update complete;$RESULT_NEWER | no | -" \
        "end of input at the question |          | stdin ''                        | 0 | I_NO_ANSWER     | - | no | -" \
        "reboot declined              |          | upd true 1; stdin \$'y\\nn\\n'   | 2 | I_ASKED_REBOOT  | Update ready to be applied at reboot;$RESULT_NEWER | no | -" \
        "reboot accepted              |          | upd true 1; stdin \$'y\\nyes\\n' | 6 | I_ASKED_REBOOT  | Update ready to be applied at reboot;$RESULT_NEWER | yes | -" \
        "end of input at the reboot   |          | upd true 1; stdin \$'y\\n'       | 2 | I_REBOOT_NO_ANSWER | Update ready to be applied at reboot;$RESULT_NEWER | no | -" \
        "rule asks for a reboot       |          | activation_rule RebootRequiredRule; stdin \$'y\\nY\\n' | 6 | I_ASKED_REBOOT | Update complete;$RESULT_NEWER | yes | -" \
        "container power cycle        |          | pkgxml 's/containerPowerCycleRequired=\"false\"/containerPowerCycleRequired=\"true\"/'; stdin \$'y\\n' | 15 | I_POWER_CYCLE | Update complete;$RESULT_NEWER | yes | -" \
        "rule asks for a reset        |          | activation_rule BMCResetRequiredRule; stdin \$'y\\n' | 0 | I_DONE | Update complete;$RESULT_NEWER | no | - | $CONTROLLER_RESET" \
        "result says failure          |          | upd false; stdin \$'y\\n'        | 1 | I_RESULT_FALSE  | Update was not applied | no | -" \
        "failed result never reboots  |          | upd false; pieconfig 's#<RebootRequired>0#<RebootRequired>1#'; stdin \$'y\\n' | 1 | I_RESULT_FALSE | Update was not applied | no | -" \
        "update run fails             |          | plugin_exit update 1; stdin \$'y\\n' | 1 | I_RUN_FAILED | - | no | -" \
        "inventory writes no result   |          | no_document inventory; stdin \$'y\\n' | 1 | I_INVENTORY_FAILED | - | no | -" \
        "inventory reports failure    |          | inv_failed; stdin \$'y\\n'       | 5 | I_NO_DEVICE     | Update was not applied | no | -" \
        "lockdown stops the inventory |          | ctl lockdown=1; stdin \$'y\\n'   | 1 | I_INVENTORY_FAILED | - | no | -" \
        "check only asks nothing      | -c       | stdin \$'y\\n'                   | 0 | I_CHECKED       | Update Package is valid for this system | no | -" \
        "rollback of a moved payload  |          | nic_with_rollback; stdin \$'y\\n' | 0 | I_DONE         | Update complete;$RESULT_NEWER | no | ./firmware.bin\n" \
        "working folder not possible  |          | : > \"\$T/file\"; export SANDBOX_TMPDIR=\"\$T/file\"; stdin \$'y\\n' | 1 | I_NOT_PREPARED | - | no | -" \
        "device found, versions not   |          | inv_unique_id 1.2.0; stdin \$'y\\n' | 5 | I_NOT_COMPATIBLE | Update was not applied | no | -" \
        "payload cannot be moved      |          | echo x > \"\$T/pkgsrc/payload/l64\"; stdin \$'y\\n' | 1 | I_MOVE_FAILED | - | no | -"
}

# A person at a terminal: dots while the inventory and the update run, a
# Ctrl-C during the update changes nothing, answers are echoed as typed.
test_interactive_update_at_a_terminal() {
    scenario_setup
    # The plugin holds each step until the terminal has seen the progress
    # dots it waits for, so a slow machine cannot end a step before them.
    plugin_hold inventory
    plugin_hold update
    upd true 1
    cat > "$T/terminal" <<SCRIPT
expect Collecting inventory...\n
dots 2
touch $E2E_PLUGIN/inventory.release
expect Continue? Y/N\n
send YES\n
expect Invalid input.\n
send y\n
expect y entered; update was forced by user\n
expect UNSTABLE!\n
dots 1
send \x03
dots 2
touch $E2E_PLUGIN/update.release
expect Would you like to reboot your system now?\n\nContinue? Y/N\n
send n\n
expect \nWould you like to reboot your system now?\n
SCRIPT
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$T/$SCENARIO_PKG_NAME.BIN"
    run_pkg python3 "$E2E_SRC/tests/e2e/pty_drive.py" "$T/terminal" -- "$T/$SCENARIO_PKG_NAME.BIN"
    cat "$T/err" >&2
    expect_rc 2
    # The Ctrl-C reached the program (the terminal echoed it) and the update went on to its end.
    expect_stdout_contains "^C"
    grep -q "^update done$" "$E2E_PLUGIN/calls" || fail "the plugin did not finish its update"
    expect_stdout_contains $'\tUpdate successful'
    expect_file_contains "$(main_log "$SCENARIO_PKG_NAME")" "Update ready to be applied at reboot"
    expect_no_reboot
    expect_working_folder_gone
}

# A signal while the release notes are shown ends the run at once, and the
# pager with it: it gives the terminal back instead of holding it for good.
test_signal_at_the_release_notes_ends_the_pager_too() {
    scenario_setup
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$T/$SCENARIO_PKG_NAME.BIN"
    make_stubs
    # As less: Ctrl-C does not end it, a TERM does.
    cat > "$T/stubs/less" <<STUB
#!/bin/bash
trap '' INT
trap 'echo ended > "$T/less.ended"; exit 0' TERM
cat > /dev/null
touch "$T/less.showing"
while :; do sleep 0.05; done
STUB
    chmod +x "$T/stubs/less"
    cat > "$T/run.sh" <<SCRIPT
"$T/$SCENARIO_PKG_NAME.BIN" > "$T/pkg.out" 2> "$T/pkg.err" &
pkg=\$!
for _ in \$(seq 1 1200); do [ -e "$T/less.showing" ] && break; sleep 0.05; done
kill -INT \$pkg
wait \$pkg
echo \$? > "$T/pkg.rc"
pkill -KILL -f "$T/stubs/less" || true
SCRIPT
    run_pkg bash "$T/run.sh"
    [ -e "$T/less.showing" ] || fail "the pager never showed the notes"
    [ "$(cat "$T/pkg.rc")" = 1 ] || fail "exit code $(cat "$T/pkg.rc"): $(cat "$T/pkg.err")"
    grep -q '^Interrupted by signal 2 (SIGINT)' "$T/pkg.err" || fail "stderr: $(cat "$T/pkg.err")"
    [ -e "$T/less.ended" ] || fail "the pager was left running"
    expect_working_folder_gone
}

# The interactive flow runs its actions on a thread of their own: a signal
# while the plugin collects the inventory ends the run once the plugin is done.
test_signal_during_an_interactive_action_ends_the_run() {
    scenario_setup
    plugin_hold inventory
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$T/$SCENARIO_PKG_NAME.BIN"
    cat > "$T/run.sh" <<SCRIPT
"$T/$SCENARIO_PKG_NAME.BIN" > "$T/pkg.out" 2> "$T/pkg.err" &
pkg=\$!
for _ in \$(seq 1 1200); do grep -q '^inventory ' "$E2E_PLUGIN/calls" 2>/dev/null && break; sleep 0.05; done
kill -TERM \$pkg
touch "$E2E_PLUGIN/inventory.release"
for _ in \$(seq 1 1200); do kill -0 \$pkg 2>/dev/null || break; sleep 0.05; done
kill -0 \$pkg 2>/dev/null && { kill -KILL \$pkg; echo hung > "$T/pkg.rc"; exit 0; }
wait \$pkg
echo \$? > "$T/pkg.rc"
SCRIPT
    run_pkg bash "$T/run.sh"
    [ "$(cat "$T/pkg.rc")" = 1 ] || fail "exit code $(cat "$T/pkg.rc"): $(cat "$T/pkg.err")"
    grep -q '^Interrupted by signal 15 (SIGTERM)' "$T/pkg.err" || fail "stderr: $(cat "$T/pkg.err")"
    ! grep -q '^update' "$E2E_PLUGIN/calls" || fail "the update ran"
    expect_working_folder_gone
}

# Twenty packages started at once in one namespace: one updates, the others
# are refused, and the one that ran keeps every line of its logs.
test_twenty_silent_runs_at_once() {
    scenario_setup
    # What one run alone logs, for comparison.
    scenario_run -q
    expect_rc 0
    local solo="$T/solo.log"
    normalise_log < "$(package_log "$SCENARIO_PKG_NAME")" > "$solo"
    rm -rf "$T/logs" "$T/calls.log"
    : > "$E2E_PLUGIN/calls"
    plugin_hold update
    starts_at_once 20 "$E2E_PLUGIN/update.release" "$SCENARIO_PKG" -q
    [ "$(grep -c ' 0$' "$T/rcs")" = 1 ] || fail "successful runs: $(grep -c ' 0$' "$T/rcs")"
    [ "$(grep -c ' 1$' "$T/rcs")" = 19 ] || fail "refused runs: $(grep -c ' 1$' "$T/rcs")"
    local winner
    winner=$(awk '$3 == 0 {print $1}' "$T/rcs")
    cmp -s <(without_unsigned_warning "$T/out.$winner") <(printf '%s' "$Q_UPDATED") || fail "the winner printed $(cat "$T/out.$winner")"
    local i refused=0
    for i in $(seq 1 20); do
        [ "$i" = "$winner" ] && continue
        [ "$(cat "$T/out.$i")" = "Exit code = 1 (An update package is already running. Wait until it is completed before proceeding with another update.)" ] &&
            refused=$((refused + 1))
    done
    [ "$refused" = 19 ] || fail "$refused runs printed the another-instance message"
    [ "$(grep -c '^update done$' "$E2E_PLUGIN/calls")" = 1 ] || fail "the plugin updated $(grep -c '^update done$' "$E2E_PLUGIN/calls") times"
    # Every line the run logs alone is in the shared package log, in order.
    normalise_log < "$(package_log "$SCENARIO_PKG_NAME")" > "$T/shared.log"
    awk 'NR == FNR { want[++n] = $0; next } i < n && $0 == want[i + 1] { i++ } END { if (i < n) { print "missing from the shared log: " want[i + 1]; exit 1 } }' \
        "$solo" "$T/shared.log" || fail "the run lost log lines"
    expect_working_folder_gone
}

# Log lines without what differs between runs: time stamps, process ids, the
# free space and the unique working folder's name and private parent.
normalise_log() {
    sed -E -e '/^$/d' -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/g' \
        -e 's/PID: [0-9]+/PID: N/' -e 's/free space on disk is [0-9]+/free space on disk is N/' \
        -e 's/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/UUID/g' \
        -e 's/vorn-update\.[A-Za-z0-9]{6}/vorn-update.XXXXXX/g'
}
