# The silent flow (-q) end to end: every row of its failure table, the check,
# force, reboot, power-cycle and soft-dependency outcomes, relocation and the
# framework rollback, activation rules, the command-line options that shape
# the plugin runs, and termination during a plugin run.

. "$E2E_SRC/tests/e2e/scenarios.sh"

# Setup helpers for the rows (a row's fields are separated by "|").
pie_reboot() { pieconfig 's#<RebootRequired>0#<RebootRequired>1#'; }
pie_no_copy() { pieconfig 's#<CopyRequired>1#<CopyRequired>0#'; }
pie_redfish_rollback() { pieconfig 's#</CopyRequired>#&<RedfishRollbackRequired>1</RedfishRollbackRequired>#'; }
pie_no_selective_update() { pieconfig '/SelectiveUpdate/d'; }
pie_no_force() { pieconfig 's#</FeatureSet>#<Feature name="DisableForceUpdate"/>&#'; }
# The forced command writes its result to a file of its own.
pie_forced_output() { pieconfig 's#-u -f -o update.xml</Command><Output>update.xml#-u -f -o forced.xml</Command><Output>forced.xml#'; }
pie_update_timeout() { pieconfig "s#description=\"Execution\" timeout=\"[0-9]*\"#description=\"Execution\" timeout=\"$1\"#"; }
pie_inventory_timeout() { pieconfig "s#description=\"Inventory\" timeout=\"[0-9]*\"#description=\"Inventory\" timeout=\"$1\"#"; }
pkg_power_cycle() { pkgxml 's#containerPowerCycleRequired="false"#containerPowerCycleRequired="true"#'; }
# A payload file named like a folder of the working folder: the move fails.
payload_blocked() { printf x > "$T/pkgsrc/payload/l64"; }
unusable_tmpdir() {
    : > "$T/tmpfile"
    SANDBOX_TMPDIR="$T/tmpfile"
}

NL=$'\n'
WARN="WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. THESE ACTIONS MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!"
INV="Collecting inventory...$NL"
VAL="${INV}Running validation...$NL"
NEWER="$VAL The version of this Update Package is newer than the currently installed version. $NL   Software application name: Demo Firmware $NL   Package version: 1.2.3 $NL   Installed version: 1.2.0$NL"
SAME="${VAL}The version of this Update Package is the same as the currently installed version.$NL   Software application name: Demo Firmware$NL   Package version: 1.2.3$NL   Installed version:1.2.3$NL"
EXEC="Executing update...$NL$WARN$NL"

OUT_NONE=""
OUT_NOSU="Invalid Option(s) /su=$NL"
OUT_LOCKDOWN="$INV${NL}Update is terminated, lockdown mode enabled$NL"
OUT_INVFAIL="$INV${NL}Inventory collection failed$NL"
OUT_FQDD="${VAL}Invalid FQDD has been passed in command line parameter. Exiting.$NL"
OUT_SYSTEM="${VAL}This Update Package is not compatible with your system.$NL${NL}Your system: PowerBox R750$NL${NL}System(s) supported by this package: DemoEdge R100 $NL"
OUT_SAME_NOT_FORCED="${SAME}Update can be forced by using the -f command-line option in silent mode.$NL"
OUT_SAME_NO_FORCE_OPTION="${SAME}The Version of the Update Package is the Same as the currently installed version and Force Option is Not Allowed for this package, so KIT cannot apply this update.$NL"
OUT_NEWER="$NEWER"
OUT_SAME="$SAME"
OUT_UPDFAIL="$NEWER$EXEC${NL}Update execution failed$NL"
OUT_DONE="$NEWER${EXEC}Execution completed successfully.$NL"
OUT_FORCED="$SAME${EXEC}Execution completed successfully.$NL"
OUT_INV="$INV"
OUT_QI="${VAL}Supported Device Details for Selective Update ......${NL}NIC.Slot.1-1$NL"

DEVICE="Device: Demo 10GbE Adapter;Application: Demo Firmware;Previous version: 1.2.0;New version: 1.2.3"
NOT_APPLIED="Update was not applied"
COMPLETE="Update complete;$DEVICE"
AT_REBOOT="Update ready to be applied at reboot;$DEVICE"
VALID="Update Package is valid for this system"
# The silent flow's own refusal banner (25 "=" each side), not the update-result section's.
SAME_BANNER='expect_main_log_line "=========================> Update Result <========================="'
expect_main_log_line() {
    grep -qxF -- "$1" "$(main_log "$SCENARIO_PKG_NAME")" || fail "main log has no line '$1'"
}

test_failure_table() {
    run_scenarios \
        "working folder cannot be prepared | -q | unusable_tmpdir | 1 | OUT_NONE | - | no | -" \
        "-su without the SelectiveUpdate feature | -q -su=nic.slot.1-1 | pie_no_selective_update | 1 | OUT_NOSU | - | no | -" \
        "lockdown mode enabled | -q | ctl lockdown=1 | 5 | OUT_LOCKDOWN | - | no | -" \
        "inventory run failed | -q | no_document inventory | 1 | OUT_INVFAIL | - | no | -" \
        "an FQDD of -su not matched | -q -su=nic.slot.1-1,nic.slot.9-1 | | 1 | OUT_FQDD | - | no | -" \
        "package not applicable | -q | smbios_tables 0C0C | 5 | OUT_SYSTEM | - | no | -" \
        "same version without force | -q | inv 1.2.3 | 3 | OUT_SAME_NOT_FORCED | $NOT_APPLIED | no | - | $SAME_BANNER" \
        "same version, forcing disabled | -q -f | inv 1.2.3; pie_no_force | 3 | OUT_SAME_NO_FORCE_OPTION | $NOT_APPLIED | no | - | $SAME_BANNER" \
        "payload relocation failed | -q | payload_blocked | 1 | OUT_NEWER | - | no | -" \
        "install path cannot be formed | -q --installpath=/opt/x | | 1 | OUT_NEWER | - | no | -" \
        "update run failed | -q | plugin_exit update 1 | 1 | OUT_UPDFAIL | - | no | -" \
        "a device failed | -q | upd false | 1 | OUT_DONE | $NOT_APPLIED | no | -" \
        "a device failed with a soft dependency | -q | inv 1.2.3 1.2.0; upd false | 1 | OUT_DONE | $NOT_APPLIED | no | -" \
        "a device failed, package asks for a power cycle | -q | upd false; pkg_power_cycle | 1 | OUT_DONE | $NOT_APPLIED | no | -" \
        "a device failed, rule asks for a reboot, -r | -q -r | upd false; rule RebootRequiredRule | 1 | OUT_DONE | $NOT_APPLIED | no | -"
}

test_outcomes() {
    run_scenarios \
        "update applied | -q | | 0 | OUT_DONE | $COMPLETE | no | -" \
        "check of a newer package | -q -c | | 0 | OUT_NEWER | $VALID | no | -" \
        "check of the same version | -q -c | inv 1.2.3 | 3 | OUT_SAME | $VALID | no | -" \
        "same version forced | -q -f | inv 1.2.3 | 0 | OUT_FORCED | - | no | -" \
        "forced, with a result file of its own | -q -f | inv 1.2.3; pie_forced_output | 0 | OUT_FORCED | - | no | -" \
        "reboot needed, not requested | -q | upd true 1 | 2 | OUT_DONE | $AT_REBOOT | no | -" \
        "reboot needed, -r, configuration reboots | -q -r | upd true 1; pie_reboot | 6 | OUT_DONE | $AT_REBOOT | yes | -" \
        "reboot needed, -r, configuration does not reboot | -q -r | upd true 1 | 2 | OUT_DONE | $AT_REBOOT | no | -" \
        "container power cycle | -q | pkg_power_cycle | 15 | OUT_DONE | $COMPLETE | yes | -" \
        "soft dependency | -q | inv 1.2.3 1.2.0 | 3 | OUT_DONE | - | no | -" \
        "soft dependency and reboot | -q -r | inv 1.2.3 1.2.0; upd true 1; pie_reboot | 14 | OUT_DONE | - | yes | -" \
        "soft dependency and power cycle | -q | inv 1.2.3 1.2.0; pkg_power_cycle | 16 | OUT_DONE | - | yes | -" \
        "check with a pass-through text | -q -c --passthrough=probe | | 0 | OUT_INV | - | no | -" \
        "query inventory | -q -qi | | 0 | OUT_QI | - | no | -" \
        "selective update | -q -su=NIC.Slot.1-1 | | 0 | OUT_DONE | $COMPLETE | no | -"
}

test_relocation_and_rollback() {
    run_scenarios \
        "NIC with rollback: moved payload | -q | nic_with_rollback | 0 | OUT_DONE | $COMPLETE | no | ./firmware.bin\n" \
        "payload left in place | -q | nic_with_rollback; pie_no_copy | 0 | OUT_DONE | $COMPLETE | no | ./payload/firmware.bin\n" \
        "17G: copied payload, Redfish rollback | -q | nic_with_rollback; ctl generation=0x60; pie_redfish_rollback | 0 | OUT_DONE | $COMPLETE | no | ./firmware.bin\n" \
        "17G without Redfish rollback | -q | nic_with_rollback; ctl generation=0x60 | 0 | OUT_DONE | $COMPLETE | no | -" \
        "plugin attempted the rollback | -q | nic_with_rollback; plugin_attempts_rollback | 0 | OUT_DONE | $COMPLETE | no | -" \
        "not a NIC | -q | | 0 | OUT_DONE | $COMPLETE | no | -" \
        "failed update: no rollback | -q | nic_with_rollback; upd false | 1 | OUT_DONE | $NOT_APPLIED | no | -"
    # What the plugin found beside itself: the moved payload, or the copy on 17G.
    grep -q "^files: .*\./firmware\.bin .*\./package\.xml \./payload " "$T/row3/plugin/calls" ||
        fail "17G: the plugin did not find the copied payload beside itself and the payload folder in place"
}

test_activation_rules() {
    run_scenarios \
        "rule asks for a reboot, -r | -q -r | rule RebootRequiredRule | 6 | OUT_DONE | $COMPLETE | yes | -" \
        "rule asks for a reboot, no -r | -q | rule RebootRequiredRule | 0 | OUT_DONE | $COMPLETE | no | -" \
        "rule asks for a power cycle | -q | rule ContainerPowerCycleRequiredRule | 15 | OUT_DONE | $COMPLETE | yes | -" \
        "rule asks for a controller reset | -q | rule BMCResetRequiredRule | 0 | OUT_DONE | $COMPLETE | no | - | expect_controller_request '06 02'"
    ! grep -q "request 06 02" "$T/row1/controller.log" || fail "a controller reset without the rule asking"
    expect_file_contains "$T/row3/logs/updatepackage/log/support/$SCENARIO_PKG_NAME.log" \
        "<< PACKAGE LOG >>Rule says ContainerPowerCycleRequiredRule"
}

test_time_limits_and_drivers_option() {
    scenario_setup
    pie_update_timeout 1
    pie_inventory_timeout 1
    plugin_sleep update 2
    scenario_run -q
    expect_rc 1
    expect_stdout_eq "$OUT_UPDFAIL"

    plugin_sleep inventory 2
    scenario_run -q --invtimeout=30 --updtimeout=30 -drivers=/opt/drivers
    expect_rc 0
    expect_stdout_eq "$OUT_DONE"
    local log
    log=$(package_log "$SCENARIO_PKG_NAME")
    expect_file_contains "$log" "Cli configured inv timeout is greater than KIT inv timeout, thus override with cli inv timeout 30"
    expect_file_contains "$log" "execute_in_silentmode() - Driver extraction path is set"
    expect_file_contains "$log" "<< PACKAGE LOG >>Executing in silent mode"
    expect_working_folder_gone
}

test_options_reach_the_plugin() {
    scenario_setup
    scenario_run -q -f --passthrough=--extra
    expect_rc 0
    grep -q "^update -u --extra$" "$E2E_PLUGIN/calls" || fail "pass-through text not given to the update: $(cat "$E2E_PLUGIN/calls")"

    scenario_setup
    scenario_run -q -su=nic.slot.1-1
    grep -q "^update -u -o update.xml -snic.slot.1-1$" "$E2E_PLUGIN/calls" ||
        fail "selective-update argument not given: $(cat "$E2E_PLUGIN/calls")"
}

# A termination signal during the plugin's update: the framework waits for the
# plugin, then cleans up and ends with exit code 1.
test_termination_waits_for_the_plugin() {
    scenario_setup
    mv "$T/pkgsrc/l64/demo_plugin" "$T/pkgsrc/l64/scripted"
    cat > "$T/pkgsrc/l64/demo_plugin" <<'PLUGIN'
#!/bin/sh
case "$*" in *-u*) kill -TERM "$PPID"; sleep 1 ;; esac
exec ./scripted "$@"
PLUGIN
    chmod +x "$T/pkgsrc/l64/demo_plugin"
    scenario_run -q
    # The update ran to its end and applied: that outcome is the run's, and the rest is skipped.
    expect_rc 0
    grep -q "^update done$" "$E2E_PLUGIN/calls" || fail "the plugin did not run to its end"
    expect_stdout_contains "Execution completed successfully."
    expect_stdout_contains "Interrupted by signal 15 (SIGTERM): the result of the update is recorded; skipped: framework rollback check."
    expect_working_folder_gone
    local main
    main=$(main_log "$SCENARIO_PKG_NAME")
    expect_file_contains "$main" "Update Package finished.  Exit code = 0"
}
