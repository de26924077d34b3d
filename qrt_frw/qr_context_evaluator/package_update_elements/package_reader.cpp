/*
 * Parses package.xml text into a PackageDescription in one forward pass, driven by a static table
 * keyed by absolute element paths. Each table entry can run a start action when its element opens,
 * which reads the attributes through AttributeValues into the record. For Display paths the entry
 * also has a locator that finds the Display list whose last item receives the element's CDATA.
 * Nested elements reach their parent through the "last appended" helpers, so data always lands in
 * the most recent parent record, and a child with no parent yet is dropped. An invalid value stops
 * the pass and rejects the whole document, while a reader failure keeps what was read; the two
 * read_ functions call update_brand_details on the text before parsing.
 */
#include "qr_context_evaluator/package_update_elements/package_reader.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "qr_context_evaluator/document_reader/attribute_values.h"
#include "qr_context_evaluator/document_reader/text_encoding.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"
#include "qr_context_evaluator/package_update_elements/operating_system_attributes.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_details.h"
#include "qr_logger/logger.h"

namespace
{

using Event = XmlPullReader::Event;
using std::string_view;

// Paths are absolute from the document root, so an element found anywhere else has no table entry
// and is skipped together with its attributes.
constexpr string_view kSC = "/SoftwareComponent";
// The CData handler compares against these two paths to fill name_text and description_text; each
// later Display overwrites them, so the last one wins.
constexpr string_view kNameDisplay = "/SoftwareComponent/Name/Display";
constexpr string_view kDescriptionDisplay = "/SoftwareComponent/Description/Display";

// Bundles the reader, the target record and the value converter for every start action. It holds
// references to parse_package_description's locals, so it must not outlive that call.
struct Ctx {
    XmlPullReader& reader;
    PackageDescription& pkg;
    AttributeValues& values;
};

// Where an element's data goes; null when the record it belongs to is missing.
using DisplayList = std::function<std::vector<Display>*(PackageDescription&)>;
using DependencyOf = DependencyFields* (*)(PackageDescription&);

// start_entry leaves displays empty, so CDATA under such a path is ignored. display_entry sets
// both members, and its start must run before the CDATA arrives.
struct Entry {
    std::function<void(Ctx&)> start; // action when the element starts
    DisplayList displays;            // set for Display paths: where CDATA goes
};

// With is_transparent and std::equal_to<>, find accepts a string_view without building a
// std::string. Keys hash through the same string_view overload, so a key and a lookup with equal
// characters land in the same bucket.
struct PathHash {
    using is_transparent = void;
    size_t operator()(string_view s) const { return std::hash<string_view>{}(s); }
};
using Table = std::unordered_map<std::string, Entry, PathHash, std::equal_to<>>;

// Each caller's lambda returns the converter's result for a name it knows and false for every
// other name.
template <typename Fn> void attributes(Ctx& c, Fn&& fn)
{
    for_each_attribute(c.reader, std::forward<Fn>(fn));
}

// Locators call this at every event instead of caching a pointer, so growth of the devices vector
// never leaves a stale address between events. It returns null before the first Device, which
// drops that device's children.
Device* last_device(PackageDescription& p)
{
    return p.devices.empty() ? nullptr : &p.devices.back();
}

// Only the last device is consulted. If a new Device has no Dependency yet, this returns null,
// even when an earlier device had dependencies.
DependencyFields* last_dependency(PackageDescription& p)
{
    Device* d = last_device(p);
    return d && !d->dependencies.empty() ? &d->dependencies.back() : nullptr;
}

DependencyFields* last_soft_dependency(PackageDescription& p)
{
    Device* d = last_device(p);
    return d && !d->soft_dependencies.empty() ? &d->soft_dependencies.back() : nullptr;
}

// Shared null-or-back accessor for brands, models and operating-system lists.
template <typename T> T* last_of(std::vector<T>& v)
{
    return v.empty() ? nullptr : &v.back();
}

// Each PCI id goes through hex_id rather than text, so its stored form is the normalised one.
void read_pci_info(Ctx& c, PCIInfo& pci)
{
    attributes(c, [&](string_view n, string_view v) {
        if (n == "deviceID")
            return c.values.hex_id(pci.deviceID, v);
        if (n == "vendorID")
            return c.values.hex_id(pci.vendorID, v);
        if (n == "subDeviceID")
            return c.values.hex_id(pci.subDeviceID, v);
        if (n == "subVendorID")
            return c.values.hex_id(pci.subVendorID, v);
        return false;
    });
}

void read_pnp_info(Ctx& c, PnPIdentity& pnp)
{
    attributes(c, [&](string_view n, string_view v) {
        if (n == "PNPID")
            return c.values.text(pnp.PNPID, v);
        if (n == "ACPIID")
            return c.values.text(pnp.ACPIID, v);
        if (n == "PnPProductID")
            return c.values.text(pnp.PnPProductID, v);
        return false;
    });
}

// Attribute names are matched by set_operating_system_attribute, so the same rules apply to every
// list of operating systems in the document.
void read_operating_system(Ctx& c, OperatingSystem& os)
{
    attributes(c, [&](string_view n, string_view v) { return set_operating_system_attribute(os, n, v, c.values); });
}

// Dependency and SoftDependency carry the same attributes.
void read_dependency(Ctx& c, DependencyFields& d)
{
    // componentID is read as u64 and rebootToContinue as a strict flag. A bad value in either
    // marks the converter failed and rejects the whole document.
    attributes(c, [&](string_view n, string_view v) {
        if (n == "componentType")
            return c.values.text(d.componentType, v);
        if (n == "componentID")
            return c.values.u64(d.componentID, n, v);
        if (n == "uniqueIdentifiers")
            return c.values.text(d.uniqueIdentifiers, v);
        if (n == "version")
            return c.values.text(d.version, v);
        if (n == "prerequisite")
            return c.values.text(d.prerequisite, v);
        if (n == "path")
            return c.values.text(d.path, v);
        if (n == "releaseID")
            return c.values.text(d.releaseID, v);
        if (n == "context")
            return c.values.text(d.context, v);
        if (n == "rebootToContinue")
            return c.values.strict_flag(d.rebootToContinue, n, v);
        return false;
    });
}

// Handles the SoftwareComponent attributes: text fields through a table of member pointers, then
// the number and flag fields one by one.
void read_software_component(Ctx& c)
{
    PackageDescription& p = c.pkg;
    AttributeValues& val = c.values;
    attributes(c, [&](string_view n, string_view v) {
        struct TextField {
            string_view name;
            std::string PackageDescription::*field;
        };
        // A static constexpr table is built once. For example, n == "path" matches the eighth
        // entry, and p.*t.field then writes p.path.
        static constexpr TextField kTexts[] = {
            {"schemaVersion", &PackageDescription::schemaVersion},
            {"releaseID", &PackageDescription::releaseID},
            {"releaseDate", &PackageDescription::releaseDate},
            {"vendorVersion", &PackageDescription::vendorVersion},
            {"vornVersion", &PackageDescription::vornVersion},
            {"packageType", &PackageDescription::packageType},
            {"xmlGenVersion", &PackageDescription::xmlGenVersion},
            {"path", &PackageDescription::path},
            {"packageID", &PackageDescription::packageID},
            {"dateTime", &PackageDescription::dateTime},
            {"hashMD5", &PackageDescription::hashMD5},
            {"identifier", &PackageDescription::identifier},
            {"predecessorID", &PackageDescription::predecessorID},
            {"signFile", &PackageDescription::signFile},
            {"hash", &PackageDescription::hash},
            {"hashAlgorithm", &PackageDescription::hashAlgorithm},
            {"rebootContext", &PackageDescription::rebootContext},
            {"containerPowerCycleContext", &PackageDescription::containerPowerCycleContext},
        };
        // None of the number or flag names appears in kTexts, so they fall past this loop to their
        // own checks.
        for (const auto& t : kTexts)
            if (n == t.name)
                return val.text(p.*t.field, v);
        if (n == "size")
            return val.u64(p.size, n, v);
        if (n == "rebootRequired")
            return val.strict_flag(p.rebootRequired, n, v);
        if (n == "containerPowerCycleRequired")
            return val.strict_flag(p.containerPowerCycleRequired, n, v);
        if (n == "supportsSelectiveUpdate")
            return val.strict_flag(p.supportsSelectiveUpdate, n, v);
        if (n == "disableSupportedSystemDisplay")
            return val.strict_flag(p.disableSupportedSystemDisplay, n, v);
        return false;
    });
}

// embedded uses lenient_flag, which is given no attribute name, unlike the strict flags and the
// numbers.
void read_device(Ctx& c, Device& d)
{
    attributes(c, [&](string_view n, string_view v) {
        if (n == "componentID")
            return c.values.u64(d.componentID, n, v);
        if (n == "uniqueIdentifiers")
            return c.values.text(d.uniqueIdentifiers, v);
        if (n == "embedded")
            return c.values.lenient_flag(d.embedded, v);
        return false;
    });
}

// rollbackTimeout is parsed as u32, so a value outside 32 bits is handled by the converter like
// any invalid number.
void read_rollback_information(Ctx& c, RollbackData& r)
{
    attributes(c, [&](string_view n, string_view v) {
        if (n == "rollbackIdentifier")
            return c.values.text(r.rollbackIdentifier, v);
        if (n == "rollbackVolume")
            return c.values.text(r.rollbackVolume, v);
        if (n == "fmpWrapperIdentifier")
            return c.values.text(r.fmpWrapperIdentifier, v);
        if (n == "fmpWrapperVersion")
            return c.values.text(r.fmpWrapperVersion, v);
        if (n == "fmpIdentifier")
            return c.values.text(r.fmpIdentifier, v);
        if (n == "rollbackTimeout")
            return c.values.u32(r.rollbackTimeout, n, v);
        if (n == "impactsTPMmeasurements")
            return c.values.strict_flag(r.impactsTPMmeasurements, n, v);
        if (n == "fieldService")
            return c.values.text(r.fieldService, v);
        if (n == "alternateRollbackIdentifier")
            return c.values.text(r.alternateRollbackIdentifier, v);
        return false;
    });
}

// A device holds a single payload_image, so a second Image element writes into the same record,
// and its attributes overwrite those read before.
void read_payload_image(Ctx& c, PayloadImage& img)
{
    attributes(c, [&](string_view n, string_view v) {
        if (n == "type")
            return c.values.text(img.type, v);
        if (n == "id")
            return c.values.text(img.id, v);
        if (n == "version")
            return c.values.text(img.version, v);
        if (n == "filename")
            return c.values.text(img.filename, v);
        if (n == "skip")
            return c.values.strict_flag(img.skip, n, v);
        return false;
    });
}

// There is one FMPWrapperInformation record, so repeated wrapper elements merge into it attribute
// by attribute.
void read_fmp_wrapper(Ctx& c, FMPWrapperData& f)
{
    attributes(c, [&](string_view n, string_view v) {
        if (n == "identifier")
            return c.values.text(f.identifier, v);
        if (n == "name")
            return c.values.text(f.name, v);
        if (n == "filePathName")
            return c.values.text(f.filePathName, v);
        if (n == "driverFileName")
            return c.values.text(f.driverFileName, v);
        if (n == "digitalSignature")
            return c.values.strict_flag(f.digitalSignature, n, v);
        if (n == "vendorCode")
            return c.values.text(f.vendorCode, v);
        if (n == "vendorCodeType")
            return c.values.text(f.vendorCodeType, v);
        return false;
    });
}

// Reads one text attribute called `wanted` into the field.
void read_single(Ctx& c, string_view wanted, std::string& field)
{
    // The && returns false for any other name without converting its value.
    attributes(c, [&](string_view n, string_view v) { return n == wanted && c.values.text(field, v); });
}

// Key/prefix of Brand and DepBrand.
template <typename B> void read_brand(Ctx& c, B& b)
{
    // Serves both Brand and DepBrand, since each has key and prefix strings.
    attributes(c, [&](string_view n, string_view v) {
        if (n == "key")
            return c.values.text(b.key, v);
        if (n == "prefix")
            return c.values.text(b.prefix, v);
        return false;
    });
}

// Start appends an empty Display and reads lang into it. The CData handler later fills
// list->back(), relying on this append for the same element. When the locator gives null, nothing
// is appended and the CDATA is dropped too.
Entry display_entry(DisplayList where)
{
    Entry e;
    // where is captured by copy here before it is moved into displays below; swapping the two
    // steps would leave the start action with an empty function.
    e.start = [where](Ctx& c) {
        std::vector<Display>* list = where(c.pkg);
        if (list == nullptr)
            return;
        Display& d = list->emplace_back();
        read_single(c, "lang", d.lang);
    };
    e.displays = std::move(where);
    return e;
}

// Used for elements that only carry attributes or create records; displays stays empty.
Entry start_entry(std::function<void(Ctx&)> start)
{
    Entry e;
    e.start = std::move(start);
    return e;
}

// Registers every child path under prefix d, reaching the current record through dep. It runs once
// for Dependency and once for SoftDependency, so both get the same layout. For example, d ending
// in "/Device/Dependency" registers ".../Device/Dependency/OperatingSystem/Display".
void add_dependency_paths(Table& t, const std::string& d, DependencyOf dep)
{
    t.emplace(d + "/Display", display_entry([dep](PackageDescription& p) -> std::vector<Display>* {
                  auto* x = dep(p);
                  return x ? &x->displays : nullptr;
              }));
    // The pointer-to-member picks operating_systems or dep_operating_systems. The same code then
    // appends the system at start and finds its last entry for Display.
    auto os_list = [&t, &d, dep](const char* element, std::vector<OperatingSystem> DependencyFields::*list) {
        t.emplace(d + "/" + element, start_entry([dep, list](Ctx& c) {
                      if (auto* x = dep(c.pkg))
                          read_operating_system(c, ((*x).*list).emplace_back());
                  }));
        t.emplace(d + "/" + element + "/Display",
                  display_entry([dep, list](PackageDescription& p) -> std::vector<Display>* {
                      auto* x = dep(p);
                      auto* os = x ? last_of((*x).*list) : nullptr;
                      return os ? &os->displays : nullptr;
                  }));
    };
    os_list("OperatingSystem", &DependencyFields::operating_systems);
    os_list("DepOperatingSystem", &DependencyFields::dep_operating_systems);
    // PCI children get no Display path. has_pci_info becomes true as soon as the element starts,
    // even with no attributes.
    auto pci_list = [&t, &d, dep](const char* element, std::vector<PCIInfo> DependencyFields::*list) {
        t.emplace(d + "/" + element, start_entry([dep, list](Ctx& c) {
                      if (auto* x = dep(c.pkg)) {
                          read_pci_info(c, ((*x).*list).emplace_back());
                          x->has_pci_info = true;
                      }
                  }));
    };
    pci_list("PCIInfo", &DependencyFields::pci_infos);
    pci_list("DepPCIInfo", &DependencyFields::dep_pci_infos);
    // A dependency has one PnPInfo, so a repeated element overwrites attributes in place.
    t.emplace(d + "/PnPInfo", start_entry([dep](Ctx& c) {
                  if (auto* x = dep(c.pkg))
                      read_pnp_info(c, x->PnPInfo);
              }));
    // The single dep_brand is filled in place; a second DepBrand element merges into it.
    t.emplace(d + "/DepBrand", start_entry([dep](Ctx& c) {
                  if (auto* x = dep(c.pkg))
                      read_brand(c, x->dep_brand);
              }));
    t.emplace(d + "/DepBrand/Display", display_entry([dep](PackageDescription& p) -> std::vector<Display>* {
                  auto* x = dep(p);
                  return x ? &x->dep_brand.displays : nullptr;
              }));
    // Each DepModel appends a model to the dependency's brand. Its Display children then go to
    // that last model.
    t.emplace(d + "/DepBrand/DepModel", start_entry([dep](Ctx& c) {
                  if (auto* x = dep(c.pkg))
                      read_single(c, "systemID", x->dep_brand.dep_models.emplace_back().systemID);
              }));
    t.emplace(d + "/DepBrand/DepModel/Display", display_entry([dep](PackageDescription& p) -> std::vector<Display>* {
                  auto* x = dep(p);
                  auto* m = x ? last_of(x->dep_brand.dep_models) : nullptr;
                  return m ? &m->displays : nullptr;
              }));
}

// emplace keeps the first value for a key, so each path must be registered once. Only the paths
// listed here are ever acted on.
Table build_table()
{
    Table t;
    const std::string sc(kSC);
    t.emplace(sc, start_entry(read_software_component));

    // Generic over any member with a displays list. The locator it returns never yields null,
    // because these members always exist.
    auto member_displays = [](auto PackageDescription::*element) {
        return [element](PackageDescription& p) -> std::vector<Display>* { return &(p.*element).displays; };
    };
    t.emplace(sc + "/Name/Display", display_entry(member_displays(&PackageDescription::Name)));
    t.emplace(sc + "/Description/Display", display_entry(member_displays(&PackageDescription::Description)));
    t.emplace(sc + "/InstallInstruction/Display",
              display_entry(member_displays(&PackageDescription::InstallInstruction)));
    t.emplace(sc + "/RevisionHistory/Display", display_entry(member_displays(&PackageDescription::RevisionHistory)));
    t.emplace(sc + "/ImportantInfo/Display", display_entry(member_displays(&PackageDescription::ImportantInfo)));
    t.emplace(sc + "/ExternalAdditionalInfo/Display",
              display_entry(member_displays(&PackageDescription::ExternalAdditionalInfo)));
    t.emplace(sc + "/ComponentType/Display", display_entry(member_displays(&PackageDescription::ComponentType)));
    t.emplace(sc + "/LUCategory/Display", display_entry(member_displays(&PackageDescription::LUCategory)));
    t.emplace(sc + "/Category/Display", display_entry(member_displays(&PackageDescription::Category)));

    // Only fileName and typeCode are read; any other attribute name returns false.
    t.emplace(sc + "/InstallInstruction", start_entry([](Ctx& c) {
                  auto& ii = c.pkg.InstallInstruction;
                  attributes(c, [&](string_view n, string_view v) {
                      if (n == "fileName")
                          return c.values.text(ii.fileName, v);
                      if (n == "typeCode")
                          return c.values.text(ii.typeCode, v);
                      return false;
                  });
              }));
    // These elements contribute one text attribute each, URL or value, and their Display text goes
    // through the entries above.
    t.emplace(sc + "/ImportantInfo", start_entry([](Ctx& c) { read_single(c, "URL", c.pkg.ImportantInfo.URL); }));
    t.emplace(sc + "/ExternalAdditionalInfo",
              start_entry([](Ctx& c) { read_single(c, "URL", c.pkg.ExternalAdditionalInfo.URL); }));
    t.emplace(sc + "/ComponentType", start_entry([](Ctx& c) { read_single(c, "value", c.pkg.ComponentType.value); }));
    t.emplace(sc + "/LUCategory", start_entry([](Ctx& c) { read_single(c, "value", c.pkg.LUCategory.value); }));
    t.emplace(sc + "/Category", start_entry([](Ctx& c) { read_single(c, "value", c.pkg.Category.value); }));

    // Each Device start appends a new record. All later /Device/... paths use last_device to reach
    // it.
    const std::string dev = sc + "/SupportedDevices/Device";
    t.emplace(dev, start_entry([](Ctx& c) { read_device(c, append_record(c.pkg.devices)); }));
    t.emplace(dev + "/Display", display_entry([](PackageDescription& p) -> std::vector<Display>* {
                  Device* d = last_device(p);
                  return d ? &d->displays : nullptr;
              }));
    // Applicability outside any Device finds no record and returns before reading attributes.
    t.emplace(dev + "/Applicability", start_entry([](Ctx& c) {
                  Device* d = last_device(c.pkg);
                  if (!d)
                      return;
                  attributes(c, [&](string_view n, string_view v) {
                      if (n == "minVersion")
                          return c.values.text(d->Applicability.minVersion, v);
                      if (n == "maxVersion")
                          return c.values.text(d->Applicability.maxVersion, v);
                      return false;
                  });
              }));
    // Device PCI entries accumulate, and has_pci_info marks that at least one PCIInfo element was
    // seen.
    t.emplace(dev + "/PCIInfo", start_entry([](Ctx& c) {
                  if (Device* d = last_device(c.pkg)) {
                      read_pci_info(c, d->pci_infos.emplace_back());
                      d->has_pci_info = true;
                  }
              }));
    t.emplace(dev + "/PnPInfo", start_entry([](Ctx& c) {
                  if (Device* d = last_device(c.pkg))
                      read_pnp_info(c, d->PnPInfo);
              }));
    t.emplace(dev + "/RollbackInformation", start_entry([](Ctx& c) {
                  if (Device* d = last_device(c.pkg))
                      read_rollback_information(c, d->RollbackInformation);
              }));
    t.emplace(dev + "/PayloadConfiguration/Image", start_entry([](Ctx& c) {
                  if (Device* d = last_device(c.pkg))
                      read_payload_image(c, d->payload_image);
              }));
    // Appends a fresh dependency to the current device. The paths added by add_dependency_paths
    // then resolve to it through last_dependency.
    t.emplace(dev + "/Dependency", start_entry([](Ctx& c) {
                  if (Device* d = last_device(c.pkg))
                      read_dependency(c, d->dependencies.emplace_back());
              }));
    // Same as above, but into soft_dependencies, which last_soft_dependency reads.
    t.emplace(dev + "/SoftDependency", start_entry([](Ctx& c) {
                  if (Device* d = last_device(c.pkg))
                      read_dependency(c, d->soft_dependencies.emplace_back());
              }));
    add_dependency_paths(t, dev + "/Dependency", last_dependency);
    add_dependency_paths(t, dev + "/SoftDependency", last_soft_dependency);

    // Only the display attribute is read, and as a lenient flag.
    const std::string sys = sc + "/SupportedSystems";
    t.emplace(sys, start_entry([](Ctx& c) {
                  attributes(c, [&](string_view n, string_view v) {
                      return n == "display" && c.values.lenient_flag(c.pkg.SupportedSystems.display, v);
                  });
              }));
    // A Brand is appended even without attributes. Model and Display children below go to this
    // last brand.
    t.emplace(sys + "/Brand", start_entry([](Ctx& c) { read_brand(c, c.pkg.brands.emplace_back()); }));
    t.emplace(sys + "/Brand/Display", display_entry([](PackageDescription& p) -> std::vector<Display>* {
                  Brand* b = last_of(p.brands);
                  return b ? &b->displays : nullptr;
              }));
    t.emplace(sys + "/Brand/Model", start_entry([](Ctx& c) {
                  if (Brand* b = last_of(c.pkg.brands))
                      read_single(c, "systemID", b->models.emplace_back().systemID);
              }));
    t.emplace(sys + "/Brand/Model/Display", display_entry([](PackageDescription& p) -> std::vector<Display>* {
                  Brand* b = last_of(p.brands);
                  Model* m = b ? last_of(b->models) : nullptr;
                  return m ? &m->displays : nullptr;
              }));

    // Supported systems keep their Display children through the entry that follows.
    t.emplace(sc + "/SupportedOperatingSystems/OperatingSystem",
              start_entry([](Ctx& c) { read_operating_system(c, c.pkg.supported_operating_systems.emplace_back()); }));
    t.emplace(sc + "/SupportedOperatingSystems/OperatingSystem/Display",
              display_entry([](PackageDescription& p) -> std::vector<Display>* {
                  OperatingSystem* os = last_of(p.supported_operating_systems);
                  return os ? &os->displays : nullptr;
              }));
    // No Display path is registered for unsupported systems, so their Display text is not kept.
    t.emplace(sc + "/UnsupportedOperatingSystems/OperatingSystem", start_entry([](Ctx& c) {
                  read_operating_system(c, c.pkg.unsupported_operating_systems.emplace_back());
              }));

    const std::string fmp = sc + "/FMPWrappers/FMPWrapperInformation";
    t.emplace(fmp, start_entry([](Ctx& c) { read_fmp_wrapper(c, c.pkg.FMPWrapperInformation); }));
    // Inventory and Update nest inside the single wrapper record, so repeats overwrite it.
    t.emplace(fmp + "/Inventory", start_entry([](Ctx& c) {
                  auto& inv = c.pkg.FMPWrapperInformation.Inventory;
                  attributes(c, [&](string_view n, string_view v) {
                      if (n == "supported")
                          return c.values.strict_flag(inv.supported, n, v);
                      if (n == "source")
                          return c.values.text(inv.source, v);
                      return false;
                  });
              }));
    t.emplace(fmp + "/Update", start_entry([](Ctx& c) {
                  auto& upd = c.pkg.FMPWrapperInformation.Update;
                  attributes(c, [&](string_view n, string_view v) {
                      if (n == "supported")
                          return c.values.strict_flag(upd.supported, n, v);
                      if (n == "rollback")
                          return c.values.strict_flag(upd.rollback, n, v);
                      return false;
                  });
              }));
    // Only the element's presence is recorded; the callback returns false for every attribute.
    t.emplace(sc + "/ActivationRules", start_entry([](Ctx& c) {
                  c.pkg.has_activation_rules = true;
                  attributes(c, [](string_view, string_view) { return false; });
              }));
    return t;
}

const Table& table()
{
    // The function-local static is initialised on the first call only, and concurrent first
    // callers wait for it under the language rules.
    static const Table t = build_table();
    return t;
}

} // namespace

// Runs one pass of pull events and hands each StartElement or CData to the table. It returns an
// empty record when a value fails and a partial record when the XML breaks off.
PackageDescription parse_package_description(std::string_view text)
{
    PackageDescription pkg;
    reserve_records(pkg.devices, text, "Device");
    AttributeValues values;
    XmlPullReader reader(text);
    Ctx ctx{reader, pkg, values};
    const Table& t = table();
    // The callback returns false to stop the pass. StartElement is the only event that does so,
    // once the converter reports a failure.
    const PullEnd end = pull_events(reader, {"SoftwareComponent"}, [&](Event e) {
        if (e == Event::StartElement) {
            // The string_view conversion uses the transparent hash, so the lookup allocates no
            // key.
            auto it = t.find(string_view(reader.element_path()));
            if (it != t.end() && it->second.start)
                it->second.start(ctx);
            // Checked after every start action, so the first invalid attribute stops the pass
            // before any later element is read.
            return !values.failed();
        }
        // The text goes into the last Display that the start action appended at this path. For
        // example, <Name><Display lang="en"><![CDATA[Foo]]></Display></Name> leaves Name.displays
        // with lang "en" and cdata "Foo", and name_text "Foo".
        if (e == Event::CData) {
            string_view path = reader.element_path();
            auto it = t.find(path);
            if (it != t.end() && it->second.displays) {
                std::vector<Display>* list = it->second.displays(pkg);
                // A null list means the parent record was missing at start, and then no Display
                // was appended either.
                if (list != nullptr && !list->empty())
                    list->back().cdata.assign(reader.value());
            }
            if (path == kNameDisplay)
                pkg.name_text.assign(reader.value());
            else if (path == kDescriptionDisplay)
                pkg.description_text.assign(reader.value());
        }
        return true;
    });
    // A stopped pass discards everything read so far, so the default record with is_populated
    // false is returned.
    if (end == PullEnd::Stopped) {
        // A guessed value must never reach the flows: reject the document.
        write_log("Error: " + values.error(), LogTarget::Debug);
        return PackageDescription{};
    }
    // Malformed XML only logs the reader error and keeps the fields read before it.
    if (end == PullEnd::Failed)
        log_reader_error(reader);
    // Compared with a default record through the defaulted ==, while is_populated is still false
    // on both sides. A document whose root carries no known attribute or child stays equal, giving
    // false.
    pkg.is_populated = !(pkg == PackageDescription{});
    return pkg;
}

// text is a local copy, so update_brand_details acts on it and not on the caller's string. The
// view passed to the parser stays valid until the call returns.
PackageDescription read_package_text(std::string text)
{
    write_log(" update_brand_details start", LogTarget::Debug);
    update_brand_details(text);
    write_log(" update_brand_details end", LogTarget::Debug);
    return parse_package_description(text);
}

std::optional<PackageDescription> read_package_file(const std::string& path, std::string* err)
{
    // When the file cannot be read, nullopt is returned with err left as read_utf16_document set
    // it. Unlike read_package_text, no log lines surround the brand step.
    std::optional<std::string> text = read_utf16_document(path, err);
    if (!text)
        return std::nullopt;
    update_brand_details(*text);
    return parse_package_description(*text);
}
