/*
 * Checks whether the hard and soft dependencies of matched package devices are met by the system
 * inventory, and builds the prerequisite and version texts for them. check_dependencies builds one
 * InventoryIndex, then for each matched device that has dependencies confirms the device is in the
 * inventory again, evaluates its soft and then its hard dependencies through dependency_satisfied,
 * and keeps a copy holding only the satisfied ones. dependency_satisfied checks platform, then OS,
 * then walks the index's position lists in inventory order until one device has the required
 * version. The index refers to the inventory, so the inventory must outlive it and stay unchanged.
 * In version_compare, a result of 1 means the second text is newer than the first, and the checks
 * here turn on that value.
 */
#include "qr_action_invoker/dependency_check/dependency_check.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "qr_logger/logger.h"
#include "util/printable.h"

namespace
{

char upper(char c)
{
    // Only ASCII a to z change; every other byte, including non-ASCII, is returned as it is.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal after converting both texts to upper case (ASCII letters only change).
bool equal_upper(std::string_view a, std::string_view b)
{
    // The size test comes first so std::equal never reads past the end of b. The a == b shortcut
    // skips the per-character pass for exact matches. For example, "10de" and "10DE" are equal,
    // while "10de" and "10de0" are not.
    return a.size() == b.size() &&
           (a == b || std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); }));
}

bool pci_equal_upper(const PCIInfo& p, const InventoryDevice& d)
{
    // All four identities must match. An empty identity equals only another empty one.
    return equal_upper(p.deviceID, d.deviceID) && equal_upper(p.vendorID, d.vendorID) &&
           equal_upper(p.subDeviceID, d.subDeviceID) && equal_upper(p.subVendorID, d.subVendorID);
}

// The four identities as one key; the NUL cannot occur inside them.
template <typename Pci> std::string pci_key(const Pci& p)
{
    std::string key;
    // The 3 is the three NUL separators, so the appends do not reallocate. The separators keep
    // deviceID "1" with vendorID "23" from giving the same key as "12" with "3".
    key.reserve(p.deviceID.size() + p.vendorID.size() + p.subDeviceID.size() + p.subVendorID.size() + 3);
    key.append(p.deviceID).append(1, '\0').append(p.vendorID).append(1, '\0');
    key.append(p.subDeviceID).append(1, '\0').append(p.subVendorID);
    return key;
}

std::string_view without_0x(std::string_view id)
{
    // Only a lower-case "0x" is removed; "0X12" stays whole.
    return id.starts_with("0x") ? id.substr(2) : id;
}

const OperatingSystem& inventory_os(const InventoryDocument& inventory)
{
    // When the inventory lists no OS, a default-constructed OperatingSystem is compared instead.
    // Being static, it keeps the returned reference valid. Only the first listed OS is ever used.
    static const OperatingSystem kNone;
    return inventory.operating_systems.empty() ? kNone : inventory.operating_systems.front();
}

// Is the matched package device in the inventory again? A device with a
// component number is compared by it when the package device has no PCI
// information; every other device by its exact PCI identities.
bool device_present(const Device& p, const InventoryIndex& index)
{
    const std::vector<InventoryDevice>& devices = index.inventory().devices;
    // The component shortcut needs all three: the package device has no PCI info, it has a nonzero
    // component number, and some inventory device carries that number.
    if (!p.has_pci_info && p.componentID != 0 && !index.with_component(p.componentID).empty())
        return true;
    // Otherwise each PCI info is looked up by exact, case-sensitive key. A hit counts when the
    // package device has PCI info, or when the inventory device has component number 0.
    return std::any_of(p.pci_infos.begin(), p.pci_infos.end(), [&](const PCIInfo& info) {
        const std::span<const size_t> hits = index.with_pci(info);
        return std::any_of(hits.begin(), hits.end(),
                           [&](size_t at) { return p.has_pci_info || devices[at].componentID == 0; });
    });
}

// The log texts of the two dependency kinds.
struct DependencyTexts {
    const char* start;
    const char* not_qualifying; // nullptr: nothing logged
    const char* pci_hit;
    const char* version_ok;
    const char* satisfied;
    const char* version_failed;
    const char* unsatisfied;
    // Stored into the caller's status when a dependency of this kind fails.
    StatusCode unsatisfied_status;
};

constexpr DependencyTexts kSoftTexts{
    "Soft dependency check",
    nullptr,
    "Dependent PCIInfo check successfull ",
    "vesrion compare is successfull",
    "soft Device dependency check successfull",
    "vesrion compare is unsuccessfull",
    "soft Device dependency check Error",
    status::kSameOrOlder,
};

constexpr DependencyTexts kHardTexts{
    "Hard dependency check",
    " Dependent device check unsuccessfull",
    "Dependent PCIInfo device check successfull ",
    "  Version compare is successfull",
    "hard Device dependency check successfull",
    " Version compare is unsuccessfull ",
    "Hard Device dependency check Error",
    status::kHardDependency,
};

// Logs the line for `count` inventory devices that do not qualify.
void log_not_qualifying(const DependencyTexts& texts, size_t count)
{
    // The soft texts leave this null, so soft checks log nothing for skipped devices. Hard checks
    // log one line per skipped device.
    if (texts.not_qualifying)
        for (size_t i = 0; i < count; ++i)
            write_log(texts.not_qualifying);
}

// Platform, operating system, then an installed device at the required
// version. Devices are judged in inventory order; only those that can qualify
// are looked at, the others are counted for their log line.
bool dependency_satisfied(const DependencyFields& dep, const InventoryIndex& index, std::string_view system_id,
                          const DependencyTexts& texts)
{
    write_log(texts.start);
    // An empty model list passes.
    if (!platform_matches(dep.dep_brand.dep_models, system_id)) {
        write_log("Platform check failed");
        return false;
    }
    const InventoryDocument& inventory = index.inventory();
    // With no OS in either list the OS check is skipped. Otherwise it passes when either list
    // holds an entry equal to the inventory's first OS.
    if (dep.operating_systems.empty() && dep.dep_operating_systems.empty()) {
        write_log("No OS node present under Dependency, hence considering this dependency on the current OS");
    } else {
        const OperatingSystem& os = inventory_os(inventory);
        if (!os_matches(dep.operating_systems, os) && !os_matches(dep.dep_operating_systems, os)) {
            write_log("Os check failed");
            return false;
        }
    }
    // Devices without component number are judged by PCI identity when the
    // dependency has one; the others (and all of them otherwise) by component number.
    const std::span<const size_t> by_pci = dep.has_pci_info ? index.with_component(0) : std::span<const size_t>();
    // by_number is empty when the dependency has PCI info and component number 0. Because of this,
    // the two lists never share a position: by_pci holds only number-0 devices and exists only
    // with PCI info. Without PCI info and with number 0, the number-0 devices are judged by number
    // alone.
    const std::span<const size_t> by_number =
        (dep.has_pci_info && dep.componentID == 0) ? std::span<const size_t>() : index.with_component(dep.componentID);
    size_t next = 0; // the first device not judged yet
    auto a = by_pci.begin(), b = by_number.begin();
    while (a != by_pci.end() || b != by_number.end()) {
        // This merges the two position lists, taking the smaller position first. It relies on both
        // being ascending, which the InventoryIndex constructor guarantees.
        const bool from_pci = b == by_number.end() || (a != by_pci.end() && *a < *b);
        const size_t at = from_pci ? *a++ : *b++;
        // The gap before this position is logged as not qualifying. For example, with next 2 and
        // at 5, devices 2, 3 and 4 give three lines.
        log_not_qualifying(texts, at - next);
        next = at + 1;
        const InventoryDevice& e = inventory.devices[at];
        if (from_pci) {
            // Here PCI identities compare case-insensitively, unlike the exact index lookup in
            // device_present.
            if (!dep_pciinfo_check(dep.pci_infos, e) && !dep_pciinfo_check(dep.dep_pci_infos, e)) {
                log_not_qualifying(texts, 1);
                continue;
            }
            write_log(texts.pci_hit);
        } else {
            write_log(" Dependent device check successfull");
        }
        // Anything but 1 passes: the required version equals the installed one, or is not newer.
        // For example, installed "2.10" against required "2.9" compares 10 with 9, gives -1, and
        // satisfies. The first passing device ends the search.
        if (version_compare(e.application.version, dep.version) != 1) {
            write_log(texts.version_ok);
            write_log(texts.satisfied);
            return true;
        }
        // A failed version does not stop the walk; a later device may still satisfy the
        // dependency.
        write_log(texts.version_failed);
    }
    // Devices after the last judged one are logged as well. With both lists empty, next is 0 and
    // every device is logged.
    log_not_qualifying(texts, inventory.devices.size() - next);
    return false;
}

// Evaluates each dependency in order; satisfied ones go into `satisfied`, and
// each outcome overwrites the status.
template <typename Dep>
void evaluate(const std::vector<Dep>& deps, const InventoryIndex& index, std::string_view system_id,
              const DependencyTexts& texts, StatusCode& status, std::vector<Dep>& satisfied)
{
    for (const Dep& d : deps) {
        if (dependency_satisfied(d, index, system_id, texts)) {
            // The status is overwritten by each dependency, so only the last outcome of the call
            // remains.
            status = status::kSuccess;
            satisfied.push_back(d);
        } else {
            write_log(texts.unsatisfied);
            status = texts.unsatisfied_status;
        }
    }
}

std::string software_name(const DependencyFields& dep)
{
    // The first display's text is preferred; if it is missing or empty, the component type is
    // used.
    if (!dep.displays.empty() && !dep.displays.front().cdata.empty())
        return dep.displays.front().cdata;
    return dep.componentType;
}

std::string download_path(const DependencyFields& dep)
{
    std::string path(kDownloadSiteAddress);
    // This is plain concatenation, so a path starting with "/" yields a double slash.
    return path.append(dep.path);
}

struct PrerequisiteTexts {
    const char* outdated;        // + name, " \n   Current version: ", version, required label, D.version
    const char* required_label;  // the text between the current and the required version
    const char* missing;         // + name
    const char* missing_version; // between the name and D.version
};

constexpr PrerequisiteTexts kSoftPrerequisite{
    "The prerequisite software version for this update was not found: \n   Software Name: ",
    " \n   Required version: ",
    "The software to be updated was not found. Install the following software, and then retry the update. \n   "
    "Software Name: ",
    "   Required Version: ",
};

constexpr PrerequisiteTexts kHardPrerequisite{
    "The Update process cannot proceed till the following requirements are met. \n   Software Name: ",
    " \n   Required version:  ",
    "The software to be updated was not found. Install the following software, and then retry the update. \n   "
    "Software Name: ",
    " \n   Required Version: ",
};

void add_prerequisites(const DependencyFields& dep, const InventoryIndex& index, const PrerequisiteTexts& texts,
                       std::vector<PrerequisiteMessage>& out)
{
    bool found = false;
    // An installed device counts only with the same component number and the same componentType.
    // Each outdated copy adds its own message, so two outdated copies give two messages.
    for (size_t at : index.with_component(dep.componentID)) {
        const InventoryDevice& d = index.inventory().devices[at];
        if (d.application.componentType != dep.componentType)
            continue;
        found = true;
        // 1 means the required version is newer than the installed one.
        if (version_compare(d.application.version, dep.version) == 1) {
            std::string text = texts.outdated;
            text.append(software_name(dep)).append(" \n   Current version: ").append(d.application.version);
            text.append(texts.required_label).append(dep.version);
            text.append(" DownloadPath: ").append(download_path(dep));
            // The type is "hard" for soft dependencies too; the two kinds differ only in their
            // texts.
            out.push_back({"hard", std::move(text)});
        }
    }
    // A device that was found at a sufficient version adds no message at all.
    if (!found) {
        std::string text = texts.missing;
        text.append(software_name(dep)).append(texts.missing_version).append(dep.version);
        text.append(" DownloadPath: ").append(download_path(dep));
        out.push_back({"hard", std::move(text)});
    }
}

} // namespace

InventoryIndex::InventoryIndex(const InventoryDocument& inventory) : inventory_(inventory)
{
    for (size_t at = 0; at < inventory.devices.size(); ++at) {
        const InventoryDevice& d = inventory.devices[at];
        // Positions are appended in ascending order, so each list is sorted; the merge in
        // dependency_satisfied depends on this.
        by_component_[d.componentID].push_back(at);
        // The key is exact and case-sensitive; with_pci builds the same key from a PCIInfo.
        by_pci_[pci_key(d)].push_back(at);
    }
}

std::span<const size_t> InventoryIndex::with_component(uint64_t id) const
{
    auto it = by_component_.find(id);
    // The span views the vector stored in the map. It stays valid while the index lives, because
    // the maps are not changed after construction.
    return it == by_component_.end() ? std::span<const size_t>() : std::span<const size_t>(it->second);
}

std::span<const size_t> InventoryIndex::with_pci(const PCIInfo& pci) const
{
    auto it = by_pci_.find(pci_key(pci));
    return it == by_pci_.end() ? std::span<const size_t>() : std::span<const size_t>(it->second);
}

bool os_matches(const std::vector<OperatingSystem>& list, const OperatingSystem& os)
{
    write_log("OS check started: ");
    return std::any_of(list.begin(), list.end(), [&](const OperatingSystem& e) {
        // Every field is compared byte by byte.
        return e.osVendor == os.osVendor && e.osArch == os.osArch && e.majorVersion == os.majorVersion &&
               e.minorVersion == os.minorVersion && e.spMajorVersion == os.spMajorVersion &&
               e.spMinorVersion == os.spMinorVersion && e.buildNumber == os.buildNumber;
    });
}

bool dep_pciinfo_check(const std::vector<PCIInfo>& list, const InventoryDevice& device)
{
    write_log("dep_pciinfo_check");
    return std::any_of(list.begin(), list.end(), [&](const PCIInfo& p) { return pci_equal_upper(p, device); });
}

bool platform_matches(const std::vector<DepModel>& models, std::string_view system_id)
{
    if (models.empty())
        return true;
    // "0x" is removed only from system_id, never from the models' systemIDs.
    std::string_view id = without_0x(system_id);
    return std::any_of(models.begin(), models.end(), [&](const DepModel& m) { return m.systemID == id; });
}

DependencyCheckResult check_dependencies(const std::vector<MatchedDevice>& matched, const InventoryDocument& inventory,
                                         std::string_view system_id)
{
    const InventoryIndex index(inventory);
    DependencyCheckResult result;
    // The number of devices with any dependency is an upper bound on how many can be kept.
    result.kept.reserve(static_cast<size_t>(std::count_if(matched.begin(), matched.end(), [](const MatchedDevice& m) {
        return !m.package_device.dependencies.empty() || !m.package_device.soft_dependencies.empty();
    })));
    for (const MatchedDevice& pair : matched) {
        const Device& p = pair.package_device;
        if (p.dependencies.empty() && p.soft_dependencies.empty()) {
            write_log("No Dependency available ");
            continue;
        }
        write_log("device_check started ");
        // A device not found again sets kFailure, and its dependencies are not evaluated.
        if (!device_present(p, index)) {
            write_log("Device check Failed");
            result.status = status::kFailure;
            continue;
        }
        std::vector<SoftDependency> soft;
        std::vector<Dependency> hard;
        // Soft dependencies come first, so when both kinds exist the status left behind is that of
        // the last hard dependency.
        evaluate(p.soft_dependencies, index, system_id, kSoftTexts, result.status, soft);
        evaluate(p.dependencies, index, system_id, kHardTexts, result.status, hard);
        // A device with no satisfied dependency is dropped; the status keeps its last failure
        // unless a later device is kept.
        if (soft.empty() && hard.empty())
            continue;
        Device& kept = result.kept.emplace_back(p);
        kept.soft_dependencies = std::move(soft);
        kept.dependencies = std::move(hard);
    }
    // Any kept device makes the overall status success, overriding failures recorded for other
    // devices.
    if (!result.kept.empty())
        result.status = status::kSuccess;
    return result;
}

std::vector<PrerequisiteMessage> prerequisite_messages(const Device& device, const InventoryIndex& index)
{
    std::vector<PrerequisiteMessage> out;
    for (const SoftDependency& d : device.soft_dependencies)
        add_prerequisites(d, index, kSoftPrerequisite, out);
    for (const Dependency& d : device.dependencies)
        add_prerequisites(d, index, kHardPrerequisite, out);
    return out;
}

std::vector<PrerequisiteMessage> prerequisite_messages(const Device& device, const InventoryDocument& inventory)
{
    // This builds a temporary index for one device. Callers handling many devices should use the
    // overload that takes an index built once.
    return prerequisite_messages(device, InventoryIndex(inventory));
}

VersionMessage version_message(const Device&, const InventoryDevice& installed, std::string_view package_version,
                               std::string_view package_component_type, int8_t overall_state)
{
    // Texts from the plugin's and the package's documents: no line breaks or terminal controls of theirs.
    const std::string inst = util::printable_text(installed.application.version);
    // The checks below use the sanitized texts, not the raw ones.
    const std::string display = util::printable_text(installed.application.display);
    const std::string pkg = util::printable_text(package_version);
    if (installed.application.componentType != package_component_type)
        return {"", "false", ""};

    auto revision_letter = [](std::string_view v) {
        return v.find('X') != std::string_view::npos || v.find('A') != std::string_view::npos;
    };
    // For example, "A01" against "X02": both contain a revision letter and their first characters
    // differ, so the result is a mismatch. A non-empty text is guaranteed here, so front() is only
    // reached on texts that have a letter.
    if (revision_letter(inst) && revision_letter(pkg) && inst.front() != pkg.front())
        return {"soft", "false",
                "Currently installed revision type " + inst + " and Update Package revision type " + pkg +
                    " do not match."};

    // The two layouts of the "same" and "older" texts: a blank before each
    // line feed when some device gets a newer version, none otherwise.
    const bool spaced = overall_state == 1;
    // spaced is true only for state 1 from overall_compare_state.
    const std::string nl = spaced ? " \n   " : "\n   ";
    switch (version_compare(inst, pkg)) {
    case 1:
        // An installed version of exactly "0" that is older than the package gets the "install"
        // type instead of "info".
        if (inst == "0")
            return {"install", "true",
                    " No version of this Update Package is currently installed. \n   Software application name: " +
                        display + " \n   Package version: " + pkg};
        return {"info", "true",
                " The version of this Update Package is newer than the currently installed version. \n   Software "
                "application name: " +
                    display + " \n   Package version: " + pkg + " \n   Installed version: " + inst};
    case 0:
        return {"soft", "false",
                "The version of this Update Package is the same as the currently installed version." + nl +
                    "Software application name: " + display + nl + "Package version: " + pkg + nl +
                    "Installed version:" + inst};
    default:
        return {"soft", "false",
                "The version of this Update Package is older than the currently installed version." + nl +
                    "Software application name: " + display + nl + "Package version: " + pkg + nl +
                    "Installed version: " + inst};
    }
}

int8_t overall_compare_state(const std::vector<MatchedDevice>& matched, std::string_view package_version)
{
    // older counts results of -1, that is, installed versions newer than the package, or texts
    // that differ but compare equal token by token.
    size_t newer = 0, same = 0, older = 0;
    for (const MatchedDevice& pair : matched) {
        switch (version_compare(pair.inventory_device.application.version, package_version)) {
        case 1:
            ++newer;
            break;
        case 0:
            ++same;
            break;
        default:
            ++older;
            break;
        }
    }
    // Order matters: any newer device decides first. For example, newer 0, same 2, older 1 gives
    // 4. The final -1 is reached only when matched is empty.
    if (newer >= 1)
        return 1;
    if (same >= 1 && older == 0)
        return 2;
    if (same == 0 && older >= 1)
        return 3;
    if (same >= 1 && older >= 1)
        return 4;
    return -1;
}
