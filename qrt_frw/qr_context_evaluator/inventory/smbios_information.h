#pragma once
// The machine data of smbios_inv.xml (attributes of its SMBIOSInventory root).
#include <string>

struct SMBIOSInformation {
    std::string bios_version; // BiosVersion
    std::string system_id;    // SystemId
    std::string service_tag;  // ServiceTag
    std::string product_name; // ProductName
    std::string oem_name;     // OEMName
    std::string vendor_name;  // VendorName
    bool operator==(const SMBIOSInformation&) const = default;
};
