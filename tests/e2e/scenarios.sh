# Scenario helpers of the update-flow suites (source after lib.sh). A scenario
# is the demo package with the scripted plugin and rollback tool of
# tests/e2e/plugin, synthetic SMBIOS tables of a supported system and the
# simulated controller, run once with some options; run_scenarios checks a
# whole table of them.

SCENARIO_PLUGIN_SRC="$E2E_SRC/tests/e2e/plugin"
SCENARIO_PKG_NAME=Demo_LN_1.2.3_A00
# The demo package's one device, as the scripted plugin reports it.
SCENARIO_DEVICE='vendorID="8086" deviceID="1572" subVendorID="1028" subDeviceID="0006"'
SCENARIO_DEVICE_NAME="Demo 10GbE Adapter"
SCENARIO_APP_NAME="Demo Firmware"

# scenario_setup : fresh package source in $T/pkgsrc, plugin folder
# $E2E_PLUGIN (exported: the plugin inherits it through the package), tables
# of the supported system, a default controller; an inventory reporting
# version 1.2.0 and an update that succeeds.
scenario_setup() {
    copy_demo_source "$T/pkgsrc"
    cp "$SCENARIO_PLUGIN_SRC/scripted_plugin" "$T/pkgsrc/l64/demo_plugin"
    cp "$SCENARIO_PLUGIN_SRC/UpdRollBack" "$T/pkgsrc/l64/UpdRollBack"
    export E2E_PLUGIN="$T/plugin"
    rm -rf "$E2E_PLUGIN" && mkdir -p "$E2E_PLUGIN"
    smbios_tables 0A1B
    simulated_controller
    inv 1.2.0
    upd true
}

# inv VERSION... : the inventory reports one device per version.
inv() {
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<SVMInventory lang="en" schemaVersion="1.0">'
        local v n=1
        for v in "$@"; do
            echo "  <Device $SCENARIO_DEVICE display=\"$SCENARIO_DEVICE_NAME\" FQDD=\"NIC.Slot.$n-1\">"
            echo "    <Application componentType=\"FRMW\" version=\"$v\" display=\"$SCENARIO_APP_NAME\"/>"
            echo "  </Device>"
            n=$((n + 1))
        done
        echo '  <OperatingSystem osVendor="Linux" osArch="x64" majorVersion="12" minorVersion="0"/>'
        echo '  <SPStatus result="true"><Message id="0">Inventory complete</Message></SPStatus>'
        echo '</SVMInventory>'
    } > "$E2E_PLUGIN/inventory.xml"
}

# inv_unique_id VERSION : the device is known by a unique identifier only (the
# package device gets the same one), so validation matches it but the
# installed-version matching (component id or PCI identity) does not.
inv_unique_id() {
    pkgxml 's/<Device componentID="25227"/& uniqueIdentifiers="UID-1"/'
    inv "$1"
    sed -i "s/$SCENARIO_DEVICE/uniqueIdentifier=\"UID-1\"/" "$E2E_PLUGIN/inventory.xml"
}

# inv_failed : the inventory document reports failure.
inv_failed() {
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
        '<SVMInventory lang="en"><SPStatus result="false"><Message id="1">Inventory failed</Message></SPStatus></SVMInventory>' \
        > "$E2E_PLUGIN/inventory.xml"
}

# upd RESULT [REBOOT] : the update reports RESULT (true/false) for the device
# and RebootRequired REBOOT (default 0).
upd() {
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<SVMExecution lang="en">'
        echo "  <Device $SCENARIO_DEVICE display=\"$SCENARIO_DEVICE_NAME\" componentID=\"25227\">"
        echo "    <Application componentType=\"FRMW\" version=\"1.2.3\" display=\"$SCENARIO_APP_NAME\">"
        echo '      <Package version="1.2.3"/>'
        echo "      <SPStatus result=\"$1\"><Message id=\"0\">Update $([ "$1" = true ] && echo successful || echo failed)</Message></SPStatus>"
        echo '    </Application>'
        echo '  </Device>'
        echo "  <RebootRequired>${2:-0}</RebootRequired>"
        echo '</SVMExecution>'
    } > "$E2E_PLUGIN/update.xml"
}

# no_document inventory|update : the plugin writes no result document.
no_document() { rm -f "$E2E_PLUGIN/$1.xml"; }

# plugin_exit inventory|update CODE ; plugin_sleep inventory|update SECONDS
plugin_exit() { echo "$2" > "$E2E_PLUGIN/$1.rc"; }
plugin_sleep() { echo "$2" > "$E2E_PLUGIN/$1.sleep"; }
# plugin_hook inventory|update CODE: shell code the plugin sources before it sleeps.
plugin_hook() { printf '%s\n' "$2" > "$E2E_PLUGIN/$1.hook"; }
# plugin_hold inventory|update: the plugin waits until "$E2E_PLUGIN/<mode>.release" exists.
plugin_hold() { : > "$E2E_PLUGIN/$1.hold"; }
# The plugin leaves "rollback_attempt.txt" after the update.
plugin_attempts_rollback() { : > "$E2E_PLUGIN/rollback_attempt"; }

ctl() { simulated_controller "$@"; }

# pkgxml SED-SCRIPT / pieconfig SED-SCRIPT : edit package.xml (kept UTF-16) or PIEConfig.xml.
pkgxml() {
    local f="$T/pkgsrc/package.xml"
    iconv -f UTF-16 -t UTF-8 "$f" | sed -e "$1" > "$f.utf8" || return 1
    { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$f.utf8"; } > "$f"
    rm -f "$f.utf8"
}
pieconfig() { sed -i -e "$1" "$T/pkgsrc/PIEConfig.xml"; }

# rule REQUIREMENT : an activation rule that always holds and asks for
# RebootRequiredRule, ContainerPowerCycleRequiredRule or BMCResetRequiredRule.
rule() {
    pkgxml "s#</SoftwareComponent>#<ActivationRules><Rule index=\"1\"><Message text=\"Rule says $1\"/><AND><$1/></AND></Rule></ActivationRules>&#"
}

# A NIC package whose update supports rollback (the framework then runs the rollback tool).
nic_with_rollback() {
    pkgxml 's|<Category value="NI">|<LUCategory value="Network"/><FMPWrappers><FMPWrapperInformation identifier="w1" name="wrapper"><Update supported="true" rollback="true"/></FMPWrapperInformation></FMPWrappers>&|'
}

# activation_rule ELEMENT [MESSAGE] : the package gets a rule that always
# holds and demands what ELEMENT says (RebootRequiredRule,
# ContainerPowerCycleRequiredRule or BMCResetRequiredRule).
activation_rule() {
    pkgxml "s|</SoftwareComponent>|<ActivationRules><Rule index=\"1\" name=\"e2e\"><Message text=\"${2:-}\"/><$1/></Rule></ActivationRules>&|"
}

# stdin TEXT : standard input of the run.
stdin() {
    printf '%s' "$1" > "$T/stdin"
    export SANDBOX_STDIN="$T/stdin"
}

# scenario_run ARGS... : builds the package and runs it.
scenario_run() {
    SCENARIO_PKG="$T/$SCENARIO_PKG_NAME.BIN"
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$SCENARIO_PKG" || return 1
    run_pkg "$SCENARIO_PKG" "$@"
}

# The update-result (or verification-result) section last written to the main
# log: the lines between its banner and its closing rule, blank lines
# dropped, joined by ";".
update_result_section() {
    local log
    log=$(main_log "$SCENARIO_PKG_NAME")
    [ -f "$log" ] || return 0
    awk '/> (Update|Verification) Result </ { sec = ""; on = 1; next }
         on && /^=+$/ { on = 0; last = sec; next }
         on && NF { sec = sec (sec == "" ? "" : ";") $0 }
         END { print last }' "$log"
}

expect_update_result() {
    local got
    got=$(update_result_section)
    [ "$got" = "$1" ] || fail "update result section is '$got', expected '$1'"
}

expect_reboot_requested() { expect_calls_contain "sudo shutdown -r now"; }
expect_no_reboot() { ! grep -q "^sudo " "$T/calls.log" 2>/dev/null || fail "a reboot was requested"; }

expect_working_folder_gone() {
    [ -z "$(ls -A "$T/tmp" 2>/dev/null)" ] || fail "working folder left behind: $(ls -A "$T/tmp")"
}

# expect_rollback_list TEXT ("-" : the rollback tool did not run)
expect_rollback_list() {
    if [ "$1" = "-" ]; then
        ! grep -q "^rollback" "$E2E_PLUGIN/calls" 2>/dev/null || fail "the rollback tool ran"
        return 0
    fi
    [ -f "$E2E_PLUGIN/UpdRollBack.lst" ] || { fail "the rollback tool received no UpdRollBack.lst"; return; }
    local got
    got=$(cat "$E2E_PLUGIN/UpdRollBack.lst"; echo x)
    [ "${got%x}" = "$1" ] || fail "UpdRollBack.lst is '${got%x}', expected '$1'"
}

# expect_controller_request HEX (as "06 02") / expect_no_controller_request HEX
expect_controller_request() {
    grep -qx "request $1" "$T/controller.log" 2>/dev/null || fail "the controller was not asked '$1'"
}
expect_no_controller_request() {
    ! grep -qx "request $1" "$T/controller.log" 2>/dev/null || fail "the controller was asked '$1'"
}

# run_scenarios ROW... : each row is
#   name | options | setup | exit code | stdout | update result | reboot | rollback list [| checks]
# options are split at blanks; setup is shell code run after scenario_setup
# (the helpers above); stdout names a variable holding the exact expected
# output; update result is the expected update_result_section ("-" : none
# checked); reboot is yes or no; rollback list is the exact list the rollback
# tool received, with "\n" for line feeds, or "-" when it must not run. Every
# row also checks that the working folder is gone and that the result document
# is valid, has the run's exit code and the devices the main log names. All rows run; the failing
# ones are reported by name. The optional last field is shell code run after
# the built-in checks (for example expect_controller_request "06 02").
# As expect_stdout_eq (the line $UNSIGNED_WARNING left out), but a line of
# progress dots matches any number of them (one is printed each second while an action runs).
expect_stdout_eq_dots() {
    local norm='s/^\.\.*$/../'
    diff <(printf '%s' "$1" | sed "$norm") <(without_unsigned_warning "$T/out" | sed "$norm") >&2 || fail "stdout differs"
}

_trim() { sed 's/^[[:space:]]*//; s/[[:space:]]*$//' <<< "$1"; }

run_scenarios() {
    local base="$T" failed=0 row n=0
    for row in "$@"; do
        n=$((n + 1))
        local name opts setup want_rc want_out want_result want_reboot want_list checks
        IFS='|' read -r name opts setup want_rc want_out want_result want_reboot want_list checks <<< "$row"
        name=$(_trim "$name")
        if ! (
            T="$base/row$n"
            mkdir -p "$T"
            SANDBOX_STDIN=/dev/null
            set -e
            scenario_setup
            eval "$setup"
            # shellcheck disable=SC2086
            scenario_run $opts
            set +e
            local bad=0
            expect_rc "$(_trim "$want_rc")" || bad=1
            local var
            var=$(_trim "$want_out")
            expect_stdout_eq_dots "${!var}" || bad=1
            want_result=$(_trim "$want_result")
            if [ "$want_result" != "-" ]; then expect_update_result "$want_result" || bad=1; fi
            case "$(_trim "$want_reboot")" in
                yes) expect_reboot_requested || bad=1 ;;
                *) expect_no_reboot || bad=1 ;;
            esac
            want_list=$(_trim "$want_list")
            if [ "$want_list" = "-" ]; then
                expect_rollback_list - || bad=1
            else
                want_list=$(printf '%bx' "$want_list")
                expect_rollback_list "${want_list%x}" || bad=1
            fi
            expect_working_folder_gone || bad=1
            expect_result_as_logged "$SCENARIO_PKG_NAME" || bad=1
            if [ -n "$(_trim "$checks")" ]; then eval "$checks" || bad=1; fi
            exit "$bad"
        ); then
            echo "scenario '$name' failed (files in $base/row$n)" >&2
            failed=$((failed + 1))
        fi
    done
    [ "$failed" -eq 0 ] || fail "$failed of $n scenarios failed"
}

# result_rows ROW... : silent and interactive runs of the scenario package; each row is
#   name | options | setup | exit code | PATH=VALUE... [| shell code]
# (rows may span lines) and checks the document against the schema, the exit
# code and the paths, then runs the optional shell code (more checks).
result_rows() {
    local base="$T" failed=0 row n=0
    for row in "$@"; do
        n=$((n + 1))
        local name opts setup want_rc checks extra
        IFS='|' read -r -d '' name opts setup want_rc checks extra <<< "${row//$'\n'/ }" || true
        if ! (
            T="$base/row$n"
            mkdir -p "$T"
            set -e
            scenario_setup
            eval "$setup"
            # shellcheck disable=SC2086
            scenario_run $opts
            set +e
            expect_rc "$(_trim "$want_rc")" || exit 1
            eval "expect_result_as_logged $SCENARIO_PKG_NAME $checks" || exit 1
            if [ -n "$(_trim "$extra")" ]; then eval "$extra" || exit 1; fi
        ); then
            echo "row '$(_trim "$name")' failed (files in $base/row$n)" >&2
            failed=$((failed + 1))
        fi
    done
    [ "$failed" -eq 0 ] || fail "$failed of $n rows failed"
}
