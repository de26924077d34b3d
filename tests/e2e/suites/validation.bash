# Applicability validation through the test-only invoker_driver in the
# sandbox: "validation.xml" must match its fixture byte for byte for each pair
# of package description and inventory (with a synthetic smbios_inv.xml).

DRIVER="$E2E_BUILD/bin/invoker_driver"
FIXTURES="$E2E_SRC/tests/e2e/fixtures/validation"

# package VERSION [DEPENDENCIES]: package.xml (UTF-16) for PowerBox R750/R760
# on Red Hat 9.2 x64 (and a 0.0 wildcard entry), one device with component 200.
package() {
    cat <<XML | iconv -f UTF-8 -t UTF-16 > "$T/cwd/package.xml"
<?xml version="1.0" encoding="UTF-16"?>
<SoftwareComponent schemaVersion="2.0" vendorVersion="$1" releaseID="R1" packageID="PKG1">
  <Name><Display lang="en"><![CDATA[NIC Firmware]]></Display></Name>
  <ComponentType value="FRMW"><Display lang="en"><![CDATA[Firmware]]></Display></ComponentType>
  <SupportedDevices>
    <Device componentID="200" embedded="false">
      <Display lang="en"><![CDATA[PowerBox NIC Controller]]></Display>
      ${2:-}
    </Device>
  </SupportedDevices>
  <SupportedSystems>
    <Brand key="3" prefix="PB"><Display lang="en"><![CDATA[PowerBox]]></Display>
      <Model systemID="04AB"><Display lang="en"><![CDATA[R750]]></Display></Model>
      <Model systemID="04AC"><Display lang="en"><![CDATA[R760]]></Display></Model>
    </Brand>
  </SupportedSystems>
  <SupportedOperatingSystems>
    <OperatingSystem osCode="LIN" osVendor="Red Hat" osArch="x64" majorVersion="9" minorVersion="2" spMajorVersion="0" spMinorVersion="0"/>
    <OperatingSystem osCode="LIN" osVendor="Red Hat" osArch="x64" majorVersion="0" minorVersion="0" spMajorVersion="0" spMinorVersion="0"/>
  </SupportedOperatingSystems>
</SoftwareComponent>
XML
}

# inventory OS_VENDOR COMPONENT:VERSION...: sp_inv.xml with one NIC per
# argument (slots 1, 2, ...), a driver 300 at 3.1 and a BIOS 159 at 2.1.0.
inventory() {
    local vendor="$1" n=1 device
    shift
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<SVMInventory lang="en" schemaVersion="1.0">'
        for device in "$@"; do
            echo "  <Device componentID=\"${device%%:*}\" display=\"NIC in slot $n\" FQDD=\"NIC.Slot.$n-1\">"
            echo "    <Application componentType=\"FRMW\" version=\"${device#*:}\" display=\"NIC Firmware\"/></Device>"
            n=$((n + 1))
        done
        echo '  <Device componentID="300" display="NIC driver"><Application componentType="DRVR" version="3.1" display="NIC Driver"/></Device>'
        echo '  <Device componentID="159" display="BIOS"><Application componentType="BIOS" version="2.1.0" display="BIOS"/></Device>'
        echo "  <OperatingSystem osVendor=\"$vendor\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\" spMajorVersion=\"1\" spMinorVersion=\"0\"/>"
        echo '  <SPStatus result="true"/>'
        echo '</SVMInventory>'
    } > "$T/cwd/sp_inv.xml"
}

# smbios SYSTEM_ID [PRODUCT_NAME]
smbios() {
    local product=""
    [ -z "${2:-}" ] || product=" ProductName= \"$2\""
    echo "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory BiosVersion= \"2.1.0\" SystemId= \"$1\" ServiceTag= \"ABC1234\"$product VendorName= \"Vorn Inc.\" ></SMBIOSInventory>" \
        > "$T/cwd/smbios_inv.xml"
}

SOFT_DRIVER_3_0='<SoftDependency componentType="DRVR" componentID="300" version="3.0" path="drivers/nic_driver_3.0.BIN"><Display lang="en"><![CDATA[NIC Driver Pack]]></Display></SoftDependency>'
SOFT_DRIVER_4_0='<SoftDependency componentType="DRVR" componentID="300" version="4.0" path="drivers/nic_driver_4.0.BIN"><Display lang="en"><![CDATA[NIC Driver Pack]]></Display></SoftDependency>'
HARD_BIOS_2_2='<Dependency componentType="BIOS" componentID="159" version="2.2" path="bios/bios_2.2.BIN"/>'
HARD_AGENT='<Dependency componentType="APAC" componentID="400" version="1.0" path="agent/"><Display lang="en"><![CDATA[Management Agent]]></Display></Dependency>'

# one_case NAME STATUS SETUP... : a fresh working folder prepared by the SETUP
# command words (";"-separated), the driver run, and the comparison.
one_case() {
    local name="$1" status="$2"
    shift 2
    rm -rf "$T/cwd" && mkdir -p "$T/cwd"
    smbios 0x04AB "PowerBox R750"
    package 2.0.1
    eval "$*"
    sandbox "$DRIVER" validate --keep-smbios ${FQDD:+--fqdd=$FQDD}
    [ "$RC" = 0 ] || { echo "$name: driver exit $RC: $(cat "$T/err")"; return 1; }
    [ "$(head -n 1 "$T/out")" = "status=$status" ] || { echo "$name: $(head -n 1 "$T/out"), expected status=$status"; return 1; }
    if [ -n "${E2E_UPDATE_FIXTURES:-}" ]; then cp "$T/cwd/validation.xml" "$FIXTURES/$name.xml"; fi
    cmp -s "$FIXTURES/$name.xml" "$T/cwd/validation.xml" || {
        diff "$FIXTURES/$name.xml" "$T/cwd/validation.xml"
        echo "$name: validation.xml differs from the fixture"
        return 1
    }
}

test_validation_xml_for_each_package_and_inventory() {
    local failed=0
    one_case system_mismatch_with_product 5 'smbios 0x0999 "PowerBox R640"; inventory "Red Hat" 200:1.9.0' || failed=1
    one_case system_mismatch_without_product 5 'smbios 0x0999; inventory "Red Hat" 200:1.9.0' || failed=1
    one_case os_mismatch 5 'inventory SUSE 200:1.9.0' || failed=1
    one_case no_matched_device 5 'inventory "Red Hat" 201:1.9.0' || failed=1
    one_case newer 0 'inventory "Red Hat" 200:1.9.0' || failed=1
    one_case same 0 'inventory "Red Hat" 200:2.0.1' || failed=1
    one_case older 0 'inventory "Red Hat" 200:2.1.0' || failed=1
    one_case newer_and_same 0 'inventory "Red Hat" 200:1.9.0 200:2.0.1' || failed=1
    one_case same_and_older 0 'inventory "Red Hat" 200:2.0.1 200:2.1.0' || failed=1
    one_case not_installed 0 'inventory "Red Hat" 200:0' || failed=1
    one_case soft_dependency_met 0 'package 2.0.1 "$SOFT_DRIVER_3_0"; inventory "Red Hat" 200:1.9.0' || failed=1
    one_case soft_dependency_unmet 13 'package 2.0.1 "$SOFT_DRIVER_4_0"; inventory "Red Hat" 200:1.9.0' || failed=1
    one_case hard_dependency_unmet 4 'package 2.0.1 "$SOFT_DRIVER_4_0$HARD_BIOS_2_2"; inventory "Red Hat" 200:1.9.0' || failed=1
    one_case hard_dependency_missing 4 'package 2.0.1 "$HARD_AGENT"; inventory "Red Hat" 200:1.9.0' || failed=1
    one_case revision_type_mismatch 0 'package A00; inventory "Red Hat" 200:X01' || failed=1
    FQDD=nic.slot.2-1 one_case fqdd_filter 0 'inventory "Red Hat" 200:1.9.0 200:2.1.0' || failed=1
    [ "$failed" = 0 ] || fail "validation.xml cases failed"
}

test_verdict_reaches_the_logs() {
    one_case newer 0 'inventory "Red Hat" 200:1.9.0'
    local log="$T/logs/updatepackage/log/support/invoker_driver.log"
    expect_file_contains "$log" "<< PACKAGE LOG >><?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    expect_file_contains "$log" "<< PACKAGE LOG >> The version of this Update Package is newer than the currently installed version. "
    expect_file_contains "$log" "Device Validation Successfull"
    expect_stdout_contains "message= The version of this Update Package is newer"
}

test_missing_inputs_give_status_5_and_a_document() {
    rm -rf "$T/cwd" && mkdir -p "$T/cwd"
    sandbox "$DRIVER" validate
    expect_rc 0
    expect_stdout_eq $'status=5\nmessage=This Update Package is not compatible with your system configuration..\n'
    expect_file_contains "$T/logs/updatepackage/log/support/invoker_driver.log" "Failed to open file with error No such file or directory"
    # The SMBIOS document was refreshed from the (empty) firmware tables of the sandbox.
    expect_file_contains "$T/cwd/smbios_inv.xml" "<SMBIOSInventory"
    expect_file_contains "$T/cwd/validation.xml" "<TargetCompareState>-1</TargetCompareState>"
}
