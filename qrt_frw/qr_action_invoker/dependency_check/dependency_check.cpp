#include "dependency_check/dependency_check.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "logger.h"

namespace
{

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal after converting both texts to upper case (ASCII letters only change).
bool equal_upper(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

bool pci_equal_upper(const PCIInfo& p, const InventoryDevice& d)
{
    return equal_upper(p.deviceID, d.deviceID) && equal_upper(p.vendorID, d.vendorID) &&
           equal_upper(p.subDeviceID, d.subDeviceID) && equal_upper(p.subVendorID, d.subVendorID);
}

bool pci_equal_exact(const PCIInfo& p, const InventoryDevice& d)
{
    return p.deviceID == d.deviceID && p.vendorID == d.vendorID && p.subDeviceID == d.subDeviceID &&
           p.subVendorID == d.subVendorID;
}

std::string_view without_0x(std::string_view id)
{
    return id.starts_with("0x") ? id.substr(2) : id;
}

const OperatingSystem& inventory_os(const InventoryDocument& inventory)
{
    static const OperatingSystem kNone;
    return inventory.operating_systems.empty() ? kNone : inventory.operating_systems.front();
}

// Is the matched package device in the inventory again?
bool device_present(const Device& p, const InventoryDocument& inventory)
{
    for (const InventoryDevice& d : inventory.devices) {
        if (d.componentID != 0 && !p.has_pci_info) {
            if (d.componentID == p.componentID)
                return true;
        } else if (std::any_of(p.pci_infos.begin(), p.pci_infos.end(),
                               [&](const PCIInfo& info) { return pci_equal_exact(info, d); })) {
            return true;
        }
    }
    return false;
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

// Platform, operating system, then an installed device at the required version.
bool dependency_satisfied(const DependencyFields& dep, const InventoryDocument& inventory, std::string_view system_id,
                          const DependencyTexts& texts)
{
    write_log(texts.start);
    if (!platform_matches(dep.dep_brand.dep_models, system_id)) {
        write_log("Platform check failed");
        return false;
    }
    if (dep.operating_systems.empty() && dep.dep_operating_systems.empty()) {
        write_log("No OS node present under Dependency, hence considering this dependency on the current OS");
    } else {
        const OperatingSystem& os = inventory_os(inventory);
        if (!os_matches(dep.operating_systems, os) && !os_matches(dep.dep_operating_systems, os)) {
            write_log("Os check failed");
            return false;
        }
    }
    for (const InventoryDevice& e : inventory.devices) {
        if (e.componentID == 0 && dep.has_pci_info) {
            if (!dep_pciinfo_check(dep.pci_infos, e) && !dep_pciinfo_check(dep.dep_pci_infos, e)) {
                if (texts.not_qualifying)
                    write_log(texts.not_qualifying);
                continue;
            }
            write_log(texts.pci_hit);
        } else if (e.componentID == dep.componentID) {
            write_log(" Dependent device check successfull");
        } else {
            if (texts.not_qualifying)
                write_log(texts.not_qualifying);
            continue;
        }
        if (version_compare(e.application.version, dep.version) != 1) {
            write_log(texts.version_ok);
            write_log(texts.satisfied);
            return true;
        }
        write_log(texts.version_failed);
    }
    return false;
}

// Evaluates each dependency in order; satisfied ones go into `satisfied`, and
// each outcome overwrites the status.
template <typename Dep>
void evaluate(const std::vector<Dep>& deps, const InventoryDocument& inventory, std::string_view system_id,
              const DependencyTexts& texts, StatusCode& status, std::vector<Dep>& satisfied)
{
    for (const Dep& d : deps) {
        if (dependency_satisfied(d, inventory, system_id, texts)) {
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
    if (!dep.displays.empty() && !dep.displays.front().cdata.empty())
        return dep.displays.front().cdata;
    return dep.componentType;
}

std::string download_path(const DependencyFields& dep)
{
    std::string path(kDownloadSiteAddress);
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

void add_prerequisites(const DependencyFields& dep, const InventoryDocument& inventory, const PrerequisiteTexts& texts,
                       std::vector<PrerequisiteMessage>& out)
{
    bool found = false;
    for (const InventoryDevice& d : inventory.devices) {
        if (d.application.componentType != dep.componentType || d.componentID != dep.componentID)
            continue;
        found = true;
        if (version_compare(d.application.version, dep.version) == 1) {
            std::string text = texts.outdated;
            text.append(software_name(dep)).append(" \n   Current version: ").append(d.application.version);
            text.append(texts.required_label).append(dep.version);
            text.append(" DownloadPath: ").append(download_path(dep));
            out.push_back({"hard", std::move(text)});
        }
    }
    if (!found) {
        std::string text = texts.missing;
        text.append(software_name(dep)).append(texts.missing_version).append(dep.version);
        text.append(" DownloadPath: ").append(download_path(dep));
        out.push_back({"hard", std::move(text)});
    }
}

} // namespace

bool os_matches(const std::vector<OperatingSystem>& list, const OperatingSystem& os)
{
    write_log("OS check started: ");
    return std::any_of(list.begin(), list.end(), [&](const OperatingSystem& e) {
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
    std::string_view id = without_0x(system_id);
    return std::any_of(models.begin(), models.end(), [&](const DepModel& m) { return m.systemID == id; });
}

DependencyCheckResult check_dependencies(const std::vector<MatchedDevice>& matched, const InventoryDocument& inventory,
                                         std::string_view system_id)
{
    DependencyCheckResult result;
    for (const MatchedDevice& pair : matched) {
        const Device& p = pair.package_device;
        if (p.dependencies.empty() && p.soft_dependencies.empty()) {
            write_log("No Dependency available ");
            continue;
        }
        write_log("device_check started ");
        if (!device_present(p, inventory)) {
            write_log("Device check Failed");
            result.status = status::kFailure;
            continue;
        }
        Device kept = p;
        kept.soft_dependencies.clear();
        kept.dependencies.clear();
        evaluate(p.soft_dependencies, inventory, system_id, kSoftTexts, result.status, kept.soft_dependencies);
        evaluate(p.dependencies, inventory, system_id, kHardTexts, result.status, kept.dependencies);
        if (!kept.soft_dependencies.empty() || !kept.dependencies.empty())
            result.kept.push_back(std::move(kept));
    }
    if (!result.kept.empty())
        result.status = status::kSuccess;
    return result;
}

std::vector<PrerequisiteMessage> prerequisite_messages(const Device& device, const InventoryDocument& inventory)
{
    std::vector<PrerequisiteMessage> out;
    for (const SoftDependency& d : device.soft_dependencies)
        add_prerequisites(d, inventory, kSoftPrerequisite, out);
    for (const Dependency& d : device.dependencies)
        add_prerequisites(d, inventory, kHardPrerequisite, out);
    return out;
}

VersionMessage version_message(const Device&, const InventoryDevice& installed, std::string_view package_version,
                               std::string_view package_component_type, int8_t overall_state)
{
    const std::string& inst = installed.application.version;
    const std::string& display = installed.application.display;
    const std::string pkg(package_version);
    if (installed.application.componentType != package_component_type)
        return {"", "false", ""};

    auto revision_letter = [](std::string_view v) {
        return v.find('X') != std::string_view::npos || v.find('A') != std::string_view::npos;
    };
    if (revision_letter(inst) && revision_letter(pkg) && inst.front() != pkg.front())
        return {"soft", "false",
                "Currently installed revision type " + inst + " and Update Package revision type " + pkg +
                    " do not match."};

    // The two layouts of the "same" and "older" texts: a blank before each
    // line feed when some device gets a newer version, none otherwise.
    const bool spaced = overall_state == 1;
    const std::string nl = spaced ? " \n   " : "\n   ";
    switch (version_compare(inst, pkg)) {
    case 1:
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
