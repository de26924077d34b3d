#pragma once
// Brand substitution in package texts for machines re-branded by an identity
// module, and the one-time gathering of the brand record it relies on.
#include <optional>
#include <string>
#include <string_view>

#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"

// Gathers the brand record on first use (asking the management controller and
// SMBIOS), then rewrites the maker's vocabulary in `text` (a package
// description) in place when the machine carries a re-branding identity module.
void update_brand_details(std::string& text);

// Asks the controller and SMBIOS for the brand details; nullopt when the
// controller library cannot be started.
std::optional<SEBrandInfo> gather_brand_details();

// Applies the vocabulary table, in order, to the whole text.
void apply_brand_vocabulary(std::string& text, const SEBrandInfo& info);

// The maker's support-site address, removed from re-branded package texts.
inline constexpr std::string_view kMakerSupportURL = "http://support.vorn.com";
