// The flat SMBIOS functions of the platform library: smbios_inv.xml and the
// manufacturer name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "qr_QRBaseUtils/ShellCommand.h"
#include "qr_platform.h"
#include "util/file_io.h"
#include "util/utf8.h"
#include "util/xml_escape.h"

namespace
{

// SMBIOS strings are meant to be ASCII; in the manufacturer name anything else
// is taken as Latin-1 so that what leaves the library is always UTF-8.
std::string as_utf8(const std::string& value)
{
    if (util::is_valid_utf8(value))
        return value;
    std::string out;
    for (unsigned char c : value) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void append_attribute(std::string& text, const char* name, const std::string& value)
{
    if (value.empty())
        return;
    text += name;
    text += "= \"";
    // Firmware strings may hold any bytes: the escaper keeps the document well-formed.
    text += util::xml_attribute_text(value);
    text += "\" ";
}

} // namespace

extern "C" bool CreateSMBIOSInventoryFile(void)
{
    try {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ";
        {
            CSMBIOSInventory inventory;
            if (inventory.FetchRawBIOSTable()) {
                append_attribute(text, "BiosVersion", inventory.GetBiosVersion());
                append_attribute(text, "SystemId", inventory.GetSystemID());
                append_attribute(text, "ServiceTag", inventory.GetSerialNumber());
                append_attribute(text, "ProductName", inventory.GetProductName());
                append_attribute(text, "VendorName", inventory.GetVendorName());
                append_attribute(text, "OEMName", inventory.GetOEMName());
            }
        }
        text += "></SMBIOSInventory>\n";
        // Never through a link at the name; a refusal is named on the diagnostics stream.
        std::string error;
        if (!util::write_file("smbios_inv.xml", text, 0644, &error))
            std::fprintf(PlatformDiagnostics(), "%s\n", error.c_str());
    } catch (...) {
        // Missing values only drop attributes; the caller always goes on.
    }
    return true;
}

extern "C" char* GetSMBIOSManufacturerName(void)
{
    try {
        CSMBIOSInventory inventory;
        if (!inventory.FetchRawBIOSTable())
            return nullptr;
        std::string name = inventory.GetManufacturerName();
        if (name.empty()) {
            QR_DIAG_LOG("Failed to retrieve Manufacturer Name");
            return nullptr;
        }
        if (name == "Vorn Inc.")
            name = "Vorn ";
        name = as_utf8(name);
        auto* out = static_cast<char*>(std::calloc(name.size() + 1, 1));
        if (!out) {
            QR_DIAG_LOG("Failed to retrieve Manufacturer Name");
            return nullptr;
        }
        std::memcpy(out, name.data(), name.size());
        QR_DIAG_LOG("Manufacturer Name is " + name);
        return out;
    } catch (...) {
        return nullptr;
    }
}
