/*
 * Builds the process-wide brand record from the controller and SMBIOS and uses it to rewrite
 * package texts. On first need, update_brand_details fills the record through
 * gather_brand_details. It then hands the stored copy to apply_brand_vocabulary, unless the
 * branding is the default or the manufacturer is the maker itself. Every platform string passes
 * through take_platform_text, which converts it to valid UTF-8 and frees it.
 */
#include "qr_lockdown_mgr/qr_pm_module/sebrand_details.h"

#include <cstdlib>

#include "qr_lockdown_mgr/controller_services.h"
#include "qr_logger/logger.h"
#include "qr_platform.h"
#include "util/text.h"
#include "util/utf8.h"
#include "util/xml_escape.h"

namespace
{

void log_debug(const std::string& message)
{
    write_log(message, LogTarget::Debug);
}

// Takes a text of the platform library (malloc'ed UTF-8, may be null) and frees it.
std::optional<std::string> take_platform_text(char* text)
{
    // Null gives nullopt and leaves nothing to free.
    if (!text)
        return std::nullopt;
    std::string out = util::to_valid_utf8(text);
    // Freed only after the copy, since out owns its own bytes by then.
    std::free(text);
    return out;
}

// Reads the default product name into info; returns it ("" when missing).
std::string read_default_product_name(SEBrandInfo& info)
{
    std::optional<std::string> name = take_platform_text(GetDefaultProductName());
    if (!name)
        return {};
    log_debug("default product name is " + *name);
    // An empty name is returned but not stored, so the field keeps its earlier value.
    if (!name->empty())
        info.default_product_name = *name;
    return *name;
}

void gather_rebrand(SEBrandInfo& info, int32_t status)
{
    // Only status 2 or 3 arrive here: 2 gives string rebrand, anything else complete rebrand.
    info.branding_type = status == 2 ? SEBTStringRebrand : SEBTCompleteRebrand;
    if (read_default_product_name(info).empty())
        info.brand_info_status = SEBISIPMISubSystemFailure;
    std::optional<std::string> product = take_platform_text(GetProductName());
    if (product)
        log_debug("product name is " + *product);
    // The status ends Available only with a non-empty product name; otherwise it ends as a
    // subsystem failure.
    if (product && !product->empty()) {
        info.brand_info_status = SEBISAvailable;
        info.product_name = *product;
        log_debug("PM String Rebrand or Complete Rebrand Mode: Product Name is " + *product);
    } else {
        info.brand_info_status = SEBISIPMISubSystemFailure;
    }
    log_debug(status == 2 ? "PM String Rebrand Mode: " : "PM Complete Rebrand Mode: ");
}

} // namespace

void apply_brand_vocabulary(std::string& text, const SEBrandInfo& info)
{
    const std::string manufacturer = util::xml_attribute_text(info.manufacturer_name);
    // With no manufacturer name, the bare maker word is erased further down, so the phrases that
    // would read wrongly without it are reworded first.
    if (manufacturer.empty()) {
        util::replace_all(text, "vornVersion", "Version");
        util::replace_all(text, "Vorn recommends", "The service provider recommends");
    }
    // The legal-name phrase is replaced before the bare maker word it contains; in the other order
    // the text would keep the manufacturer name followed by ", Inc.".
    util::replace_all(text, "Vorn, Inc.", util::xml_attribute_text(info.legal_name));
    util::replace_all(text, kMakerSupportURL, util::xml_attribute_text(info.url));
    util::replace_all(text, "Vorn", manufacturer);
    // The listed product names are erased outright, after all other substitutions.
    for (std::string_view name : {"QEX", "Corvane", "Stolvane", "Mirelane"})
        util::replace_all(text, name, "");
}

std::optional<SEBrandInfo> gather_brand_details()
{
    // A failed start acquired nothing, so this path has nothing to release.
    if (!init_controller_library())
        return std::nullopt;
    SEBrandInfo info;
    int32_t status = GetPMStatus();
    info.is_locked = getlockdownstatus().locked;
    switch (status) {
    case 0:
        info.brand_info_status = SEBISUnavailable;
        info.branding_type = SEBTDefault;
        break;
    case 1: {
        info.branding_type = SEBTDebrand;
        std::string name = read_default_product_name(info);
        info.brand_info_status = name.empty() ? SEBISIPMISubSystemFailure : SEBISAvailable;
        log_debug("PM Debrand Mode: Default Product Name is " + name);
        break;
    }
    case 2:
    case 3:
        gather_rebrand(info, status);
        break;
    case 4:
        info.brand_info_status = SEBISAvailable;
        info.branding_type = SEBTVornbrand;
        break;
    default:
        info.brand_info_status = SEBISIPMISubSystemFailure;
        info.branding_type = SEBTDefault;
        log_debug("PM Default ERROR PATH");
        break;
    }
    // Status 0 skips the path, manufacturer and system-id reads; every other status, the error
    // path included, makes them, and only non-empty values overwrite fields.
    if (status != 0) {
        if (std::optional<std::string> path = take_platform_text(GetBrandInformationPath())) {
            log_debug("Brand information path is " + *path);
            info.branding_information_path = *path;
        }
        if (std::optional<std::string> maker = take_platform_text(GetSMBIOSManufacturerName())) {
            log_debug("manufacturer name is " + *maker);
            if (!maker->empty()) {
                info.manufacturer_name = *maker;
                log_debug("PM Manufacturer Name: " + *maker);
            }
        }
        if (std::optional<std::string> id = take_platform_text(GetDefaultSystemID())) {
            log_debug("Default system id is " + *id);
            if (!id->empty()) {
                info.system_id = *id;
                log_debug("Default system id: " + *id);
            }
        }
    }
    // Every path after a successful start reaches this release.
    ReleaseIPMILibrary();
    return info;
}

void update_brand_details(std::string& text)
{
    // While the record stays filled, later calls reuse it and never ask the controller again.
    if (get_brand_info().is_initialized) {
        log_debug("PM data available.");
    } else if (std::optional<SEBrandInfo> gathered = gather_brand_details()) {
        // store_brand_info refuses when another caller filled the record first; the read below
        // then takes that caller's record.
        if (store_brand_info(std::move(*gathered)))
            log_debug(to_debug_string(get_brand_info()));
    } else {
        log_debug("Unable to load the TAVIPMI Library. Returning NULL");
    }
    SEBrandInfo info = get_brand_info();
    // Also reached when gathering failed: the empty record is SEBTDefault, so the text stays as it
    // is.
    if (info.branding_type == SEBTDefault || info.manufacturer_name == "Vorn") {
        log_debug("Default PM or no Identity Module installed, no need to process anything.");
        return;
    }
    apply_brand_vocabulary(text, info);
}
