/*
 * Reads the plugin's execution document into an ExecutionDocument by pulling XML events:
 * parse_execution_document reads the bytes as they are and, when the very first event is an error,
 * decodes them as UTF-16 and reads again. parse_events sends each StartElement to start_element
 * and each Text event to character_data, and both choose what to do by the element's full path.
 * Elements below a Device always write into the device added last, so a device's Application,
 * Package and SPStatus data land on the Device element that encloses them.
 */
#include "qr_context_evaluator/update/execution_reader.h"

#include <cstdio>

#include "qr_context_evaluator/document_reader/attribute_values.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/value_conversions.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"

namespace
{

using Event = XmlPullReader::Event;
using std::string_view;

// Full paths from the root, so a Message under a device's SPStatus and one under the root's
// SPStatus go to different lists.
constexpr string_view kDevice = "/SVMExecution/Device";
constexpr string_view kApplication = "/SVMExecution/Device/Application";
constexpr string_view kPackage = "/SVMExecution/Device/Application/Package";
constexpr string_view kDeviceStatus = "/SVMExecution/Device/Application/SPStatus";
constexpr string_view kDeviceMessage = "/SVMExecution/Device/Application/SPStatus/Message";
constexpr string_view kStatus = "/SVMExecution/SPStatus";
constexpr string_view kMessage = "/SVMExecution/SPStatus/Message";
constexpr string_view kReboot = "/SVMExecution/RebootRequired";

void read_result(XmlPullReader& r, bool& result, AttributeValues& val)
{
    for_each_attribute(r, [&](string_view n, string_view v) { return n == "result" && val.lenient_flag(result, v); });
}

// The entry is appended before its attributes are read, so a Message without an id still adds one;
// character_data later fills the text of the last entry of the same list.
void add_message(XmlPullReader& r, std::vector<StatusMessage>& list)
{
    StatusMessage& m = list.emplace_back();
    for_each_attribute(
        r, [&](string_view n, string_view v) { return n == "id" && ((m.id = parse_lenient_u16(v)), true); });
}

void start_element(XmlPullReader& r, ExecutionDocument& doc, AttributeValues& val)
{
    string_view path = r.element_path();
    // Taken before a Device branch could add a device, so it names the device opened by an earlier
    // start event; the Device branch itself does not use it.
    ExecutionDevice* last = doc.devices.empty() ? nullptr : &doc.devices.back();
    if (path == "/SVMExecution") {
        for_each_attribute(r, [&](string_view n, string_view v) { return n == "lang" && val.text(doc.lang, v); });
    } else if (path == kDevice) {
        ExecutionDevice& d = doc.devices.emplace_back();
        for_each_attribute(r, [&](string_view n, string_view v) {
            if (n == "vendorID")
                return val.text(d.vendorID, v);
            if (n == "deviceID")
                return val.text(d.deviceID, v);
            if (n == "subDeviceID")
                return val.text(d.subDeviceID, v);
            if (n == "subVendorID")
                return val.text(d.subVendorID, v);
            if (n == "display")
                return val.text(d.display, v);
            if (n == "componentID")
                return (d.componentID = parse_lenient_u64(v)), true;
            if (n == "enum")
                return val.text(d.enum_, v);
            return false;
        });
    } else if (path == kApplication) {
        // Elements below Device are dropped while no device has been recorded.
        if (!last)
            return;
        for_each_attribute(r, [&](string_view n, string_view v) {
            if (n == "componentType")
                return val.text(last->application.componentType, v);
            if (n == "version")
                return val.text(last->application.version, v);
            if (n == "display")
                return val.text(last->application.display, v);
            return false;
        });
    } else if (path == kPackage) {
        if (last)
            for_each_attribute(
                r, [&](string_view n, string_view v) { return n == "version" && val.text(last->package_version, v); });
    } else if (path == kDeviceStatus) {
        if (last)
            read_result(r, last->result, val);
    } else if (path == kDeviceMessage) {
        if (last)
            add_message(r, last->status_messages);
    } else if (path == kStatus) {
        read_result(r, doc.result, val);
    } else if (path == kMessage) {
        add_message(r, doc.status_messages);
    }
}

void character_data(XmlPullReader& r, ExecutionDocument& doc)
{
    string_view path = r.element_path();
    if (path == kDeviceMessage) {
        // Text goes to the last message of the last device, the entry add_message just appended;
        // each Text event replaces what that message held.
        if (!doc.devices.empty() && !doc.devices.back().status_messages.empty())
            doc.devices.back().status_messages.back().text.assign(r.value());
    } else if (path == kMessage) {
        if (!doc.status_messages.empty())
            doc.status_messages.back().text.assign(r.value());
    } else if (path == kReboot) {
        // Any other text leaves the flag as it was, so once set it stays set for the rest of the
        // document.
        if (r.value() == "1")
            doc.reboot_required = true;
    }
}

// Handles events from `first` on until the document ends or fails.
void parse_events(XmlPullReader& reader, Event e, ExecutionDocument& doc)
{
    AttributeValues values; // every value here is lenient, so nothing rejects
    const PullEnd end = pull_events(reader, e, {"SVMExecution"}, [&](Event ev) {
        if (ev == Event::StartElement)
            start_element(reader, doc, values);
        else if (ev == Event::Text)
            character_data(reader, doc);
        return true;
    });
    // A failure is printed, but what was read before it stays in doc.
    if (end == PullEnd::Failed) {
        std::printf("Error: %s\n", reader.error().c_str());
        std::fflush(stdout);
    }
    // Only a root end counts as complete; a failure or any other end leaves complete false.
    doc.complete = end == PullEnd::RootEnded;
}

} // namespace

ExecutionDocument parse_execution_document(std::string_view bytes)
{
    ExecutionDocument doc;
    // Keeps the first reader's error beyond the block, which destroys that reader before any
    // UTF-16 attempt.
    std::string first_error;
    {
        XmlPullReader reader(bytes);
        Event first = reader.next();
        // Any first event other than Error commits to this reading: a later failure is printed by
        // parse_events and is not retried as UTF-16.
        if (first != Event::Error) {
            parse_events(reader, first, doc);
            return doc;
        }
        first_error = reader.error();
    }
    if (utf16_decoding_keeps(bytes)) {
        // Neither UTF-8 nor UTF-16 XML (a plugin that printed something
        // else, perhaps hundreds of MB): reading the same bytes again would
        // fail the same way, after copying them.
        std::printf("Error: %s\n", first_error.c_str());
        std::fflush(stdout);
        return doc;
    }
    // Not UTF-8 from the start: the plugin wrote UTF-16.
    std::string text = decode_utf16_text(bytes);
    XmlPullReader reader(text);
    // Whatever the second reading yields, complete or not, is returned; there is no third attempt.
    parse_events(reader, reader.next(), doc);
    return doc;
}

std::optional<ExecutionDocument> read_execution_document(const std::string& path, std::string* err)
{
    // An unreadable file never reaches the parser; a readable one always yields a document, marked
    // complete or not by the parse.
    std::optional<std::string> bytes = read_document_bytes(path, err);
    if (!bytes)
        return std::nullopt;
    return parse_execution_document(*bytes);
}
