/*
 * Holds one SEBrandInfo for the whole process behind a mutex and renders it for the debug log.
 * Every accessor locks the same mutex and copies the record in or out, so a reader never sees a
 * half-written record. store_brand_info accepts only the first record after start or after
 * reset_brand_info. replace_brand_info overwrites it in every case.
 */
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"

#include <cstdio>
#include <mutex>

namespace
{

struct Record {
    std::mutex mutex;
    SEBrandInfo info;
};

Record& record()
{
    // Never deleted, so no destructor runs for the record at exit.
    static Record* r = new Record; // shared by every task until the process ends
    return *r;
}

// Quoted, with the characters that would break the line escaped.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace

const char* brand_info_status_name(SEBrandInfoStatus status)
{
    switch (status) {
    case SEBISAvailable:
        return "SEBISAvailable";
    case SEBISUnavailable:
        return "SEBISUnavailable";
    case SEBISIPMISubSystemFailure:
        return "SEBISIPMISubSystemFailure";
    }
    // Reached only for a value outside the enumeration, which is shown as unavailable.
    return "SEBISUnavailable";
}

const char* branding_type_name(SEBrandingType type)
{
    switch (type) {
    case SEBTDefault:
        return "SEBTDefault";
    case SEBTDebrand:
        return "SEBTDebrand";
    case SEBTStringRebrand:
        return "SEBTStringRebrand";
    case SEBTCompleteRebrand:
        return "SEBTCompleteRebrand";
    case SEBTVornbrand:
        return "SEBTVornbrand";
    case SEBTUnAvailable:
        return "SEBTUnAvailable";
    }
    return "SEBTUnAvailable";
}

std::string to_debug_string(const SEBrandInfo& info)
{
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string out = "SEBrandInfo {\n";
    auto field = [&out](const char* name, const std::string& value) {
        out += "    ";
        out += name;
        out += ": " + value + ",\n";
    };
    field("is_initialized", flag(info.is_initialized));
    field("brand_info_status", brand_info_status_name(info.brand_info_status));
    field("branding_type", branding_type_name(info.branding_type));
    field("manufacturer_name", quoted(info.manufacturer_name));
    field("system_id", quoted(info.system_id));
    field("product_name", quoted(info.product_name));
    field("default_product_name", quoted(info.default_product_name));
    field("branding_information_path", quoted(info.branding_information_path));
    field("url", quoted(info.url));
    field("legal_name", quoted(info.legal_name));
    field("is_locked", flag(info.is_locked));
    // Numbers are printed in decimal, without quotes.
    field("ipmi_driver_error", std::to_string(info.ipmi_driver_error));
    field("branding_information_populated", flag(info.branding_information_populated));
    field("product_code", std::to_string(info.product_code));
    return out + "}";
}

SEBrandInfo get_brand_info()
{
    std::lock_guard lock(record().mutex);
    // Returns a copy, so the caller can use it after the lock is released.
    return record().info;
}

bool get_is_locked()
{
    std::lock_guard lock(record().mutex);
    return record().info.is_locked;
}

SEBrandingType get_branding_type()
{
    std::lock_guard lock(record().mutex);
    return record().info.branding_type;
}

bool store_brand_info(SEBrandInfo info)
{
    std::lock_guard lock(record().mutex);
    // The first caller wins, and the flag is set here, so the is_initialized value a caller passes
    // in is ignored.
    if (record().info.is_initialized)
        return false;
    info.is_initialized = true;
    record().info = std::move(info);
    return true;
}

void reset_brand_info()
{
    std::lock_guard lock(record().mutex);
    // Back to the defaults with is_initialized false, so the next store_brand_info succeeds.
    record().info = SEBrandInfo{};
}

void replace_brand_info(const SEBrandInfo& info)
{
    std::lock_guard lock(record().mutex);
    // Copies every field as given, is_initialized included, without the first-caller rule of
    // store_brand_info.
    record().info = info;
}
