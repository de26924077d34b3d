#!/usr/bin/env bash
# CreateSMBIOSInventoryFile against the real sysfs paths, inside a private
# mount namespace with tmpfs over /sys/firmware holding synthetic tables. The
# memory and firmware devices are replaced by paths in the test folder, so
# the machine's own memory is never read.
# Usage: smbios_e2e.sh PROBE   (exit 77 = skipped)
set -u
probe="$1"

if [ "${1:-}" = "--inner" ]; then
    probe="$2" host_ns="$3" work="$4"
    # Never mount anything unless this really is a new mount namespace.
    [ "$(readlink /proc/self/ns/mnt)" != "$host_ns" ] || { echo "FAIL: not in a private mount namespace"; exit 1; }
    mount -t tmpfs -o mode=0755 tmpfs /sys/firmware || { echo "FAIL: cannot mount tmpfs over /sys/firmware"; exit 1; }
    tables=/sys/firmware/dmi/tables
    head='<?xml version="1.0" encoding="UTF-8"?><SMBIOSInventory '
    full="${head}BiosVersion= \"2.1.3\" SystemId= \"0x04AB\" ServiceTag= \"ABC1234\" ProductName= \"PowerBox R750\" VendorName= \"Vorn Inc.\" OEMName= \"Vorn System\" ></SMBIOSInventory>"
    failed=0
    check() { # NAME EXPECTED_XML EXPECTED_MANUFACTURER
        local out rc
        out=$(cd "$work/cwd" && "$probe" run "$work/mem" "$work/no-firmware")
        rc=$?
        local got
        got=$(cat "$work/cwd/smbios_inv.xml"; echo x)
        if [ "$rc" != 0 ] || [ "$got" != "$2"$'\n'x ] || [ "$out" != "manufacturer=[$3]" ]; then
            echo "FAIL $1: rc=$rc output=$out"
            echo "  got:      ${got%x}"
            echo "  expected: $2"
            failed=$((failed + 1))
        else
            echo "PASS $1"
        fi
    }
    mkdir -p "$tables" "$work/cwd"

    "$probe" tables "$tables" 2 && check "sysfs 2.x entry point" "$full" "Vorn "
    "$probe" tables "$tables" 3 && check "sysfs 3.x entry point" "$full" "Vorn "

    touch "$work/cwd/kitdebuglog"
    check "diagnostic log with kitdebuglog" "$full" "Vorn "
    if ! grep -q ': Entered FetchRawBIOSTableLinuxFromDMI$' "$work/cwd/baseutils.log" 2>/dev/null; then
        echo "FAIL baseutils.log lacks the sysfs path"; failed=$((failed + 1))
    fi
    rm -f "$work/cwd/kitdebuglog"

    rm -f "$tables/smbios_entry_point" "$tables/DMI"
    check "no readable source" "${head}></SMBIOSInventory>" "(null)"

    "$probe" memory "$work/mem" &&
        check "memory device image" "${head}BiosVersion= \"B.1\" ServiceTag= \"X9\" ProductName= \"Rack 2\" VendorName= \"Other BIOS\" ></SMBIOSInventory>" "Other Corp"
    exit "$failed"
fi

[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for a mount namespace"; exit 77; }
command -v unshare > /dev/null || { echo "SKIP: unshare missing"; exit 77; }
[ -d /sys/firmware ] || { echo "SKIP: no /sys/firmware to cover"; exit 77; }
unshare --mount --propagation private true 2> /dev/null || { echo "SKIP: mount namespaces unavailable"; exit 77; }

probe=$(realpath "$probe")
work=$(mktemp -d /tmp/qr-smbios-e2e.XXXXXX)
before=$(ls -A /sys/firmware)
unshare --mount --propagation private -- "$0" --inner "$probe" "$(readlink /proc/self/ns/mnt)" "$work"
rc=$?
after=$(ls -A /sys/firmware)
if [ "$before" != "$after" ]; then
    echo "FAIL: /sys/firmware of the host changed"
    rc=1
fi
rm -rf "$work"
exit "$rc"
