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
