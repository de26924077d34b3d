# Inventory and update runs of the action invoker with small script plugins,
# driven through the test-only invoker_driver in the sandbox.

DRIVER="$E2E_BUILD/bin/invoker_driver"
INV_HEAD='<?xml version="1.0" encoding="UTF-8"?><SVMInventory lang="en">'

# plugin NAME BODY: an executable script in the working folder.
plugin() {
    mkdir -p "$T/cwd"
    printf '#!/bin/sh\n%s\n' "$2" > "$T/cwd/$1"
    chmod +x "$T/cwd/$1"
}

# pieconfig INV_TIMEOUT UPD_TIMEOUT
pieconfig() {
    mkdir -p "$T/cwd"
    cat > "$T/cwd/PIEConfig.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PIEConfig><Runtime><Plugins>
  <Plugin type="0" description="Inventory" timeout="${1:-60}">
    <CliToStdout><Command>inv -p</Command></CliToStdout>
    <CliToFile><Command>inv -i &gt; inv.xml</Command><Output>inv.xml</Output></CliToFile>
  </Plugin>
  <Plugin type="1" description="Execution" timeout="${2:-60}">
    <CliToStdout><Command>upd -p</Command></CliToStdout>
    <CliToFile><Command>upd -u &gt; update.xml</Command><Output>update.xml</Output></CliToFile>
    <CliforceToFile><Command>upd -u -f &gt; update.xml</Command><Output>update.xml</Output></CliforceToFile>
  </Plugin>
</Plugins></Runtime></PIEConfig>
XML
}

driver_log() { echo "$T/logs/updatepackage/log/support/invoker_driver.log"; }

# Records where and how the plugin ran.
RECORD='{ pwd; echo "LD_LIBRARY_PATH=$LD_LIBRARY_PATH"; echo "args=$*"; } > ran.txt'

test_inventory_runs_in_the_working_folder_and_gets_system_os_and_bios() {
    pieconfig
    plugin inv "$RECORD; echo '$INV_HEAD<SPStatus result=\"true\"/></SVMInventory>'"
    LD_LIBRARY_PATH=/elsewhere sandbox "$DRIVER" inventory
    expect_rc 0
    expect_stdout_eq $'ret_code=30\nfailed=false\noutput_file=inv.xml\n'
    [ "$(cat "$T/cwd/ran.txt")" = "$T/cwd"$'\nLD_LIBRARY_PATH=.\nargs=-i' ] || fail "ran as: $(cat "$T/cwd/ran.txt")"
    local sp
    sp=$(cat "$T/cwd/sp_inv.xml")
    # System, OperatingSystem and BIOS, in this order, just before the closing tag.
    [[ "$sp" =~ ^"$INV_HEAD"'<SPStatus result="true"/><System systemID=""></System><OperatingSystem osVendor="'[^\"]+'" osArch="'(64-bit|32-bit|unknown bitness)'" osMajorVersion="'[^\"]+'"/><Device componentID="159" display="BIOS"><Display>"BIOS"</Display><Application componentType="BIOS" version="unknown" display="BIOS" impactsTPMmeasurements="TRUE" /></Device></SVMInventory>'$ ]] ||
        fail "sp_inv.xml: $sp"
    expect_file_contains "$(driver_log)" "Inventory success. Populating the data"
}

test_pass_through_inventory_printing_nothing_leaves_the_synthetic_document() {
    pieconfig
    plugin inv "$RECORD"
    sandbox "$DRIVER" inventory --pass-through=--all
    expect_rc 0
    expect_stdout_eq $'ret_code=30\nfailed=false\noutput_file=Output.xml\n'
    expect_file_contains "$T/cwd/ran.txt" "args=-p --all"
    local want='<?xml version="1.0" encoding="UTF-8" ?><SVMInventory lang="en"><SPStatus result = "true"><Message id="0">"Inventory Execution: Return code: 30'$'\t''Exit code: exit status: 0"</Message></SPStatus></SVMInventory>'
    [ "$(cat "$T/cwd/Output.xml")" = "$want" ] || fail "Output.xml: $(cat "$T/cwd/Output.xml")"
}

test_update_runs_in_the_working_folder_and_writes_the_redirected_output() {
    pieconfig
    plugin upd "$RECORD; echo '<SVMExecution lang=\"en\"><SPStatus result=\"true\"/></SVMExecution>'; exit 2"
    sandbox "$DRIVER" update --force --selective=-s=a,b
    expect_rc 0
    expect_stdout_eq $'ret_code=30\nstatus=2\noutput_file=update.xml\ndocument=read\n'
    [ "$(cat "$T/cwd/ran.txt")" = "$T/cwd"$'\nLD_LIBRARY_PATH=.\nargs=-u -f -s=a,b' ] || fail "ran as: $(cat "$T/cwd/ran.txt")"
    expect_file_contains "$T/cwd/update.xml" '<SVMExecution lang="en"><SPStatus result="true"/></SVMExecution>'
    expect_file_contains "$(driver_log)" "Process Exit Code : exit status: 2"
}

test_overrunning_update_and_its_grandchild_do_not_hold_the_run() {
    pieconfig 60 1
    plugin upd 'sleep 60 & sleep 60'
    local start=$SECONDS
    sandbox "$DRIVER" update
    expect_rc 0
    expect_stdout_eq $'ret_code=31\nstatus=1\noutput_file=update.xml\ndocument=none\n'
    [ $((SECONDS - start)) -lt 10 ] || fail "took $((SECONDS - start)) s"
    expect_file_contains "$(driver_log)" "Process Exit Code : signal: 9 (SIGKILL)"
    expect_file_contains "$(driver_log)" "Invenotry Execution Timedout"
}

test_plugin_that_cannot_start_and_blank_command() {
    sandbox "$DRIVER" exec "--command=   " --timeout=5
    expect_stdout_eq $'code=35\nexit=not started\nstdout='
    sandbox "$DRIVER" exec --command=missing --timeout=5
    expect_stdout_eq $'code=35\nexit=not started\nstdout='
}
