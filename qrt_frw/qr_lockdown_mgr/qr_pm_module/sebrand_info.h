#pragma once
// The process-wide brand and lockdown record: what the management controller
// and SMBIOS said about this machine's identity module and lockdown mode.
#include <cstdint>
#include <string>

enum SEBrandInfoStatus : uint8_t {
    SEBISAvailable = 0,
    SEBISUnavailable = 1,
    SEBISIPMISubSystemFailure = 2,
};

enum SEBrandingType : uint8_t {
    SEBTDefault = 0,
    SEBTDebrand = 1,
    SEBTStringRebrand = 2,
    SEBTCompleteRebrand = 3,
    SEBTVornbrand = 4,
    SEBTUnAvailable = 5,
};

// Fields in the order of the record's debug form.
struct SEBrandInfo {
    bool is_initialized = false;
    SEBrandInfoStatus brand_info_status = SEBISUnavailable;
    SEBrandingType branding_type = SEBTDefault;
    std::string manufacturer_name;
    std::string system_id;
    std::string product_name;
    std::string default_product_name;
    std::string branding_information_path;
    std::string url;
    std::string legal_name;
    bool is_locked = false;
    uint32_t ipmi_driver_error = 0;
    bool branding_information_populated = false;
    uint32_t product_code = 7;

    friend bool operator==(const SEBrandInfo&, const SEBrandInfo&) = default;
};

const char* brand_info_status_name(SEBrandInfoStatus status);
const char* branding_type_name(SEBrandingType type);

// The multi-line debug form: "SEBrandInfo {", one "    field: value," line per
// field (texts quoted, enumerations by name), "}".
std::string to_debug_string(const SEBrandInfo& info);

// A copy of the process-wide record, taken under its mutex.
SEBrandInfo get_brand_info();
// True when the controller reported lockdown mode (false until the record was filled).
bool get_is_locked();
// The identity module's branding (SEBTDefault until the record was filled).
SEBrandingType get_branding_type();

// Fills the record once: stores info with is_initialized set and returns true,
// unless another caller filled it first (then false, record unchanged).
bool store_brand_info(SEBrandInfo info);
