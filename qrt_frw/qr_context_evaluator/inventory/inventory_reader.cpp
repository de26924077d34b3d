/*
 * Parses an SVMInventory text into an InventoryDocument by matching each start element's full
 * path. The device list is reserved ahead from a count of Device tags. A Device start appends a
 * record, and its Display and Application children fill the most recently appended device.
 * AttributeValues records the first invalid strict value; the event callback then returns false,
 * which stops the loop and yields nullopt. Malformed XML only ends reading early and keeps what
 * was gathered.
 */
#include "qr_context_evaluator/inventory/inventory_reader.h"

#include "qr_context_evaluator/document_reader/attribute_values.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/value_conversions.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "qr_context_evaluator/package_update_elements/operating_system_attributes.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_details.h"
#include "qr_logger/logger.h"

namespace
{

using Event = XmlPullReader::Event;
using std::string_view;

// Each name is compared exactly; a name not listed returns false, so for_each_attribute logs it as
// unlisted.
void read_device(XmlPullReader& r, InventoryDevice& d, AttributeValues& val)
{
    for_each_attribute(r, [&](string_view n, string_view v) {
        if (n == "bus")
            return (d.bus = parse_lenient_u32(v)), true;
        if (n == "device")
            return (d.device = parse_lenient_u32(v)), true;
        if (n == "function")
            return (d.function = parse_lenient_u32(v)), true;
        if (n == "componentID")
            return (d.componentID = parse_lenient_u64(v)), true;
        if (n == "display")
            return val.text(d.display, v);
        if (n == "vendorID")
            return val.hex_id(d.vendorID, v);
        if (n == "deviceID")
            return val.hex_id(d.deviceID, v);
        if (n == "subDeviceID")
            return val.hex_id(d.subDeviceID, v);
        if (n == "subVendorID")
            return val.hex_id(d.subVendorID, v);
        if (n == "acpiID")
            return val.text(d.acpiID, v);
        if (n == "pnpID")
            return val.text(d.pnpID, v);
        if (n == "pnpProductID")
            return val.text(d.pnpProductID, v);
        if (n == "uniqueIdentifier")
            return val.text(d.uniqueIdentifier, v);
        if (n == "componentInstance")
            return (d.componentInstance = parse_lenient_u32(v)), true;
        if (n == "FQDD")
            return val.text(d.FQDD, v);
        if (n == "enum")
            return val.text(d.enum_, v);
        if (n == "context")
            return val.text(d.context, v);
        if (n == "componentCategory")
            return val.text(d.componentCategory, v);
        return false;
    });
}

void read_application(XmlPullReader& r, InventoryApplication& a, AttributeValues& val)
{
    for_each_attribute(r, [&](string_view n, string_view v) {
        if (n == "componentType")
            return val.text(a.componentType, v);
        if (n == "version")
            return val.text(a.version, v);
        if (n == "display")
            return val.text(a.display, v);
        if (n == "subComponentID")
            return val.text(a.subComponentID, v);
        if (n == "impactsTPMmeasurements")
            return val.lenient_flag(a.impactsTPMmeasurements, v);
        if (n == "context")
            return val.text(a.context, v);
        return false;
    });
}

void read_root(XmlPullReader& r, InventoryDocument& doc, AttributeValues& val)
{
    for_each_attribute(r, [&](string_view n, string_view v) {
        if (n == "lang")
            return val.text(doc.lang, v);
        if (n == "schemaVersion")
            return val.text(doc.schemaVersion, v);
        if (n == "timeStamp")
            return val.text(doc.timeStamp, v);
        if (n == "inventoryCollectorVersion")
            return val.text(doc.inventoryCollectorVersion, v);
        if (n == "inventoryCollectorName")
            return val.text(doc.inventoryCollectorName, v);
        return false;
    });
}

void read_system(XmlPullReader& r, InventorySystem& s, AttributeValues& val)
{
    for_each_attribute(r, [&](string_view n, string_view v) {
        if (n == "systemID")
            return val.text(s.systemID, v);
        if (n == "display")
            return val.text(s.display, v);
        if (n == "systemIDType")
            return val.text(s.systemIDType, v);
        if (n == "serviceTag")
            return val.text(s.serviceTag, v);
        if (n == "name")
            return val.text(s.name, v);
        if (n == "context")
            return val.text(s.context, v);
        return false;
    });
}

void start_element(XmlPullReader& r, InventoryDocument& doc, AttributeValues& val)
{
    const std::string& path = r.element_path();
    // Taken before any append: for a Display or Application child it is the device opened by the
    // enclosing /SVMInventory/Device start, since every such start appends one.
    InventoryDevice* last = doc.devices.empty() ? nullptr : &doc.devices.back();
    if (path == "/SVMInventory") {
        read_root(r, doc, val);
    } else if (path == "/SVMInventory/Device") {
        read_device(r, append_record(doc.devices), val);
    } else if (path == "/SVMInventory/Device/Display") {
        if (last) {
            Display& d = last->displays.emplace_back();
            // Only lang is taken; any other attribute makes the lambda return false and is logged.
            for_each_attribute(r, [&](string_view n, string_view v) { return n == "lang" && val.text(d.lang, v); });
        }
    } else if (path == "/SVMInventory/Device/Application") {
        if (last)
            read_application(r, last->application, val);
    } else if (path == "/SVMInventory/OperatingSystem") {
        OperatingSystem& os = doc.operating_systems.emplace_back();
        for_each_attribute(r,
                           [&](string_view n, string_view v) { return set_operating_system_attribute(os, n, v, val); });
    } else if (path == "/SVMInventory/System") {
        read_system(r, doc.System, val);
    } else if (path == "/SVMInventory/SPStatus") {
        for_each_attribute(
            r, [&](string_view n, string_view v) { return n == "result" && val.lenient_flag(doc.result, v); });
    } else if (path == "/SVMInventory/SPStatus/Message") {
        StatusMessage& m = doc.status_messages.emplace_back();
        // Each Message start adds its own record, so several messages keep document order; the id
        // is lenient and never fails.
        for_each_attribute(
            r, [&](string_view n, string_view v) { return n == "id" && ((m.id = parse_lenient_u16(v)), true); });
    }
}

} // namespace

std::optional<InventoryDocument> parse_inventory_document(std::string_view text, std::string* err)
{
    InventoryDocument doc;
    reserve_records(doc.devices, text, "Device");
    AttributeValues values;
    XmlPullReader reader(text);
    // The loop also ends when an element named SoftwareComponent ends, at any depth; nothing after
    // that end is read.
    const PullEnd end = pull_events(reader, {"SVMInventory", "SoftwareComponent"}, [&](Event e) {
        if (e == Event::StartElement) {
            start_element(reader, doc, values);
            // Checked after every start element, so reading stops at the first element carrying an
            // invalid strict value.
            return !values.failed();
        }
        // Only Text events count: a whitespace-only message or a CDATA section stores nothing, and
        // when a comment splits the text, as in "a<!--x-->b", assign keeps only the last part,
        // "b".
        if (e == Event::Text && reader.element_path() == "/SVMInventory/SPStatus/Message" &&
            !doc.status_messages.empty())
            doc.status_messages.back().text.assign(reader.value());
        return true;
    });
    // Only a failed strict value returns false from the callback, so Stopped means exactly that.
    if (end == PullEnd::Stopped) {
        write_log("Error: " + values.error(), LogTarget::Debug);
        *err = values.error();
        return std::nullopt;
    }
    // A reader error is logged but not returned: the partial document still counts as a result.
    if (end == PullEnd::Failed)
        log_reader_error(reader);
    return doc;
}

std::optional<InventoryDocument> read_inventory_document(const std::string& path, std::string* err)
{
    std::optional<std::string> text = read_utf8_document(path, err);
    if (!text) {
        write_log("Failed to read inventory " + *err, LogTarget::Debug);
        return std::nullopt;
    }
    // Runs on the text before parsing, so the parser sees the text after the brand substitution.
    update_brand_details(*text);
    return parse_inventory_document(*text, err);
}
