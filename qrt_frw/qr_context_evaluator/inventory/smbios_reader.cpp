#include "qr_context_evaluator/inventory/smbios_reader.h"

#include "qr_context_evaluator/document_reader/attribute_values.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "qr_logger/logger.h"

namespace
{
using Event = XmlPullReader::Event;
using std::string_view;
} // namespace

SMBIOSInformation parse_smbios_inventory(std::string_view text)
{
    SMBIOSInformation info;
    AttributeValues val;
    XmlPullReader reader(text);
    // The document start is not an event of this reader; any document with
    // content has one, declaration or not.
    if (text.find_first_not_of(" \t\r\n") != std::string_view::npos)
        write_log("default()", LogTarget::Debug);
    const PullEnd end = pull_events(reader, {"SMBIOSInventory"}, [&](Event e) {
        if (e == Event::StartElement) {
            if (reader.element_path() != "/SMBIOSInventory") {
                write_log("Invalid node", LogTarget::Debug);
                return true;
            }
            for_each_attribute(reader, [&](string_view n, string_view v) {
                if (n == "BiosVersion")
                    return val.text(info.bios_version, v);
                if (n == "SystemId")
                    return val.text(info.system_id, v);
                if (n == "ServiceTag")
                    return val.text(info.service_tag, v);
                if (n == "ProductName")
                    return val.text(info.product_name, v);
                if (n == "OEMName")
                    return val.text(info.oem_name, v);
                if (n == "VendorName")
                    return val.text(info.vendor_name, v);
                return false;
            });
        } else if (e != Event::EndElement) {
            // Character data, comments, processing instructions.
            write_log("default()", LogTarget::Debug);
        }
        return true;
    });
    if (end == PullEnd::DocumentEnded)
        write_log("default()", LogTarget::Debug);
    else if (end == PullEnd::Failed)
        log_reader_error(reader);
    return info;
}

std::optional<SMBIOSInformation> read_smbios_inventory(const std::string& path, std::string* err)
{
    // Only a file that cannot be opened or read is an error; bytes that are
    // not UTF-8 end the reading with a logged reader error, like any other
    // malformed content.
    std::optional<std::string> bytes = read_document_bytes(path, err);
    if (!bytes)
        return std::nullopt;
    return parse_smbios_inventory(*bytes);
}
