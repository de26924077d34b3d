#pragma once
// Dependency and prerequisite checks of matched devices, the texts they give
// in validation.xml, and the one version-ordering rule of the framework.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qr_action_invoker/qr_validation_module/validation_state.h"
#include "qr_common_utility/status_code.h"
#include "qr_context_evaluator/inventory/inventory_document.h"
#include "qr_context_evaluator/package_update_elements/package_description.h"

// The maker's download site; a dependency's path is appended to it.
inline constexpr std::string_view kDownloadSiteAddress = "https://downloads.vorn.com/";

// Where the devices of an inventory stand, by component number and by exact
// PCI identity, for the many searches of one validation. Positions are in
// inventory order. The inventory must outlive the index and stay unchanged.
class InventoryIndex
{
  public:
    explicit InventoryIndex(const InventoryDocument& inventory);
    const InventoryDocument& inventory() const { return inventory_; }
    // Positions of the devices with this component number.
    std::span<const size_t> with_component(uint64_t id) const;
    // Positions of the devices whose four PCI identities equal these exactly.
    std::span<const size_t> with_pci(const PCIInfo& pci) const;

  private:
    const InventoryDocument& inventory_;
    std::unordered_map<uint64_t, std::vector<size_t>> by_component_;
    std::unordered_map<std::string, std::vector<size_t>> by_pci_;
};

// 0: the texts are equal; 1: candidate is newer than installed; -1: it is not
// (older, or a different text that compares equal token by token). Tokens are
// split at ".", "_" and "-"; numeric tokens compare as numbers, others (and
// numbers beyond a signed 32-bit value) as bytes. Logs only; no other effect.
int8_t version_compare(std::string_view installed, std::string_view candidate);

// The same order without logging.
int8_t version_order(std::string_view installed, std::string_view candidate);

struct DependencyCheckResult {
    StatusCode status = 0;    // 0, 1 device not found again, 13 soft or 4 hard dependency unmet
    std::vector<Device> kept; // devices with at least one satisfied dependency, holding only those
};

// Evaluates the hard and soft dependencies of every matched pair against the
// inventory and the SMBIOS SystemId.
DependencyCheckResult check_dependencies(const std::vector<MatchedDevice>& matched, const InventoryDocument& inventory,
                                         std::string_view system_id);

// True when an entry equals the inventory OS in vendor, architecture, the four
// version parts and build number (byte-wise). False for an empty list.
bool os_matches(const std::vector<OperatingSystem>& list, const OperatingSystem& inventory_os);

// True when an entry has the device's four PCI identities, compared in upper case.
bool dep_pciinfo_check(const std::vector<PCIInfo>& list, const InventoryDevice& device);

// True for an empty list, or when a model's systemID equals system_id without a leading "0x".
bool platform_matches(const std::vector<DepModel>& models, std::string_view system_id);

struct PrerequisiteMessage {
    std::string type; // always "hard"
    std::string message;
    bool operator==(const PrerequisiteMessage&) const = default;
};

// The texts for dependencies of the package device that the inventory does
// not satisfy (missing software, or an installed version below the required one).
std::vector<PrerequisiteMessage> prerequisite_messages(const Device& device, const InventoryDocument& inventory);
// The same over an index built once for many devices.
std::vector<PrerequisiteMessage> prerequisite_messages(const Device& device, const InventoryIndex& index);

struct VersionMessage {
    std::string type;   // "install", "info", "soft" or "" (no message)
    std::string result; // "true" or "false"
    std::string message;
    bool operator==(const VersionMessage&) const = default;
};

// The version verdict of one matched device: installed version of `installed`
// against the package's vendorVersion. No message when the device's
// application is not of the package's component type.
VersionMessage version_message(const Device& device, const InventoryDevice& installed, std::string_view package_version,
                               std::string_view package_component_type, int8_t overall_state);

// 1 some device gets a newer version; 2 all the same; 3 all installed newer;
// 4 same and newer installed, none older; -1 nothing compared.
int8_t overall_compare_state(const std::vector<MatchedDevice>& matched, std::string_view package_version);
