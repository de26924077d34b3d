#!/usr/bin/env python3
"""Generates the benchmark documents: a package.xml of N devices (UTF-16LE
with byte-order mark, about 10 MB for 20 000 devices) and an sp_inv.xml
inventory of N devices (UTF-8).

    gen_documents.py <output folder> [devices]
"""
import os
import sys


def package(n):
    out = ['<?xml version="1.0" encoding="UTF-16"?>\n'
           '<SoftwareComponent schemaVersion="2.0" releaseID="BENCH1" releaseDate="May 1, 2026" '
           'vendorVersion="1.2.3" vornVersion="1.2.3" packageType="LW64" rebootRequired="false" '
           'containerPowerCycleRequired="false" supportsSelectiveUpdate="true" size="4096" '
           'identifier="6a1b2c3d-0000-4000-8000-000000000001" xmlGenVersion="3.0">\n'
           '  <Name><Display lang="en"><![CDATA[Benchmark Adapter Firmware]]></Display></Name>\n'
           '  <ComponentType value="FRMW"><Display lang="en"><![CDATA[Firmware]]></Display></ComponentType>\n'
           '  <Description><Display lang="en"><![CDATA[Generated package description.]]></Display></Description>\n'
           '  <SupportedDevices>\n']
    for i in range(n):
        out.append(
            f'<Device componentID="{100000 + i}">'
            f'<Display lang="en"><![CDATA[Adapter {i}]]></Display>'
            f'<PCIInfo deviceID="{i % 65536:04x}" vendorID="8086" subDeviceID="{i % 256:04x}" subVendorID="1028"/>'
            f'<PayloadConfiguration><Image type="FRMW" id="{i}" filename="fw{i}.bin" skip="false"/>'
            f'</PayloadConfiguration></Device>\n')
    out.append('  </SupportedDevices>\n'
               '  <SupportedSystems display="true"><Brand key="3" prefix="PE"><Display lang="en"><![CDATA[Edge]]></Display>'
               '<Model systemID="0A1B"><Display lang="en"><![CDATA[R100]]></Display></Model></Brand></SupportedSystems>\n'
               '  <SupportedOperatingSystems><OperatingSystem osCode="LIN64" osVendor="Linux" osArch="x64" '
               'osType="LIN64" majorVersion="0" minorVersion="0"/></SupportedOperatingSystems>\n'
               '</SoftwareComponent>\n')
    return ''.join(out)


def inventory(n):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n'
           '<SVMInventory lang="en" schemaVersion="1.0" timeStamp="2026-05-01T10:00:00" '
           'inventoryCollectorVersion="2.1" inventoryCollectorName="bench">\n']
    for i in range(n):
        out.append(
            f'  <Device bus="{i % 256}" device="0" function="{i % 8}" componentID="{100000 + i}" '
            f'display="Benchmark Adapter {i}" vendorID="8086" deviceID="0x{i % 65536:04x}" '
            f'subDeviceID="{i % 256:04x}" subVendorID="1028" FQDD="NIC.Slot.{i}-1">\n'
            f'    <Application componentType="FRMW" version="1.0.{i}" display="Benchmark firmware {i}"/>\n'
            f'  </Device>\n')
    out.append('  <SPStatus result="true"><Message id="0">Inventory complete</Message></SPStatus>\n'
               '</SVMInventory>\n')
    return ''.join(out)


def main():
    folder = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'package.xml'), 'wb') as f:
        f.write('\ufeff'.encode('utf-16-le') + package(n).encode('utf-16-le'))
    with open(os.path.join(folder, 'sp_inv.xml'), 'w', encoding='utf-8') as f:
        f.write(inventory(n))


if __name__ == '__main__':
    main()
