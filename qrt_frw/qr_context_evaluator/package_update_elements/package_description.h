#pragma once
// The in-memory model of package.xml, filled by parse_package_description.
// Fields named after an XML attribute keep its name; texts default to empty,
// flags to false, numbers to 0, lists to empty and keep document order.
#include <cstdint>
#include <string>
#include <vector>

#include "qr_context_evaluator/package_update_elements/display.h"
#include "qr_context_evaluator/package_update_elements/operating_system.h"

// Name, Description and RevisionHistory: only their Display children.
struct TextElement {
    std::vector<Display> displays;
    bool operator==(const TextElement&) const = default;
};

// ComponentType, LUCategory, Category.
struct ValueElement {
    std::string value;
    std::vector<Display> displays;
    bool operator==(const ValueElement&) const = default;
};

struct InstallInstructionElement {
    std::string fileName;
    std::string typeCode;
    std::vector<Display> displays;
    bool operator==(const InstallInstructionElement&) const = default;
};

// ImportantInfo, ExternalAdditionalInfo.
struct LinkElement {
    std::string URL;
    std::vector<Display> displays;
    bool operator==(const LinkElement&) const = default;
};

struct SupportedSystemsElement {
    bool display = false; // lenient flag
    bool operator==(const SupportedSystemsElement&) const = default;
};

// PCI identity; every value is normalised by normalize_hex_id when present.
struct PCIInfo {
    std::string deviceID;
    std::string vendorID;
    std::string subDeviceID;
    std::string subVendorID;
    bool operator==(const PCIInfo&) const = default;
};

struct PnPIdentity {
    std::string PNPID;
    std::string ACPIID;
    std::string PnPProductID;
    bool operator==(const PnPIdentity&) const = default;
};

struct ApplicabilityRange {
    std::string minVersion;
    std::string maxVersion;
    bool operator==(const ApplicabilityRange&) const = default;
};

struct RollbackData {
    std::string rollbackIdentifier;
    std::string rollbackVolume;
    std::string fmpWrapperIdentifier;
    std::string fmpWrapperVersion;
    std::string fmpIdentifier;
    std::string fieldService;
    std::string alternateRollbackIdentifier;
    uint32_t rollbackTimeout = 0;
    bool impactsTPMmeasurements = false; // strict flag
    bool operator==(const RollbackData&) const = default;
};

// PayloadConfiguration/Image of a device.
struct PayloadImage {
    std::string type;
    std::string id;
    std::string version;
    std::string filename;
    bool skip = false; // strict flag
    bool operator==(const PayloadImage&) const = default;
};

struct DepModel {
    std::string systemID;
    std::vector<Display> displays;
    bool operator==(const DepModel&) const = default;
};

struct DepBrand {
    std::string key;
    std::string prefix;
    std::vector<Display> displays;
    std::vector<DepModel> dep_models;
    bool operator==(const DepBrand&) const = default;
};

// Content shared by Dependency and SoftDependency.
struct DependencyFields {
    std::string componentType;
    std::string uniqueIdentifiers;
    std::string version;
    std::string prerequisite;
    std::string path;
    std::string releaseID;
    std::string context;
    uint64_t componentID = 0;
    bool rebootToContinue = false; // strict flag
    std::vector<Display> displays;
    std::vector<OperatingSystem> operating_systems;     // OperatingSystem children
    std::vector<OperatingSystem> dep_operating_systems; // DepOperatingSystem children
    std::vector<PCIInfo> pci_infos;                     // PCIInfo children
    std::vector<PCIInfo> dep_pci_infos;                 // DepPCIInfo children
    bool has_pci_info = false;
    PnPIdentity PnPInfo;
    DepBrand dep_brand;
    bool operator==(const DependencyFields&) const = default;
};

// A hard dependency of a device.
struct Dependency : DependencyFields {
    bool operator==(const Dependency&) const = default;
};

// A soft dependency of a device (same content, judged differently).
struct SoftDependency : DependencyFields {
    bool operator==(const SoftDependency&) const = default;
};

struct Device {
    uint64_t componentID = 0;
    std::string uniqueIdentifiers;
    bool embedded = false; // lenient flag
    std::vector<Display> displays;
    std::vector<Dependency> dependencies;
    std::vector<SoftDependency> soft_dependencies;
    ApplicabilityRange Applicability;
    std::vector<PCIInfo> pci_infos;
    bool has_pci_info = false;
    PnPIdentity PnPInfo;
    RollbackData RollbackInformation;
    PayloadImage payload_image;
    bool operator==(const Device&) const = default;
};

struct Model {
    std::string systemID;
    std::vector<Display> displays;
    bool operator==(const Model&) const = default;
};

struct Brand {
    std::string key;
    std::string prefix;
    std::vector<Display> displays;
    std::vector<Model> models;
    bool operator==(const Brand&) const = default;
};

struct FMPInventorySupport {
    bool supported = false; // strict flag
    std::string source;
    bool operator==(const FMPInventorySupport&) const = default;
};

struct FMPUpdateSupport {
    bool supported = false; // strict flag
    bool rollback = false;  // strict flag
    bool operator==(const FMPUpdateSupport&) const = default;
};

struct FMPWrapperData {
    std::string identifier;
    std::string name;
    std::string filePathName;
    std::string driverFileName;
    std::string vendorCode;
    std::string vendorCodeType;
    bool digitalSignature = false; // strict flag
    FMPInventorySupport Inventory;
    FMPUpdateSupport Update;
    bool operator==(const FMPWrapperData&) const = default;
};

struct PackageDescription {
    // Attributes of SoftwareComponent.
    std::string schemaVersion;
    std::string releaseID;
    std::string releaseDate;
    std::string vendorVersion;
    std::string vornVersion;
    std::string packageType;
    std::string xmlGenVersion;
    std::string path;
    std::string packageID;
    std::string dateTime;
    std::string hashMD5;
    std::string identifier;
    std::string predecessorID;
    std::string signFile;
    std::string hash;
    std::string hashAlgorithm;
    std::string rebootContext;
    std::string containerPowerCycleContext;
    uint64_t size = 0;
    bool rebootRequired = false;                // strict flag
    bool containerPowerCycleRequired = false;   // strict flag
    bool supportsSelectiveUpdate = false;       // strict flag
    bool disableSupportedSystemDisplay = false; // strict flag

    std::string name_text;        // CDATA of the last Name/Display
    std::string description_text; // CDATA of the last Description/Display

    TextElement Name;
    TextElement Description;
    InstallInstructionElement InstallInstruction;
    TextElement RevisionHistory;
    LinkElement ImportantInfo;
    LinkElement ExternalAdditionalInfo;
    ValueElement ComponentType;
    ValueElement LUCategory;
    ValueElement Category;

    std::vector<Device> devices;
    SupportedSystemsElement SupportedSystems;
    std::vector<Brand> brands;
    std::vector<OperatingSystem> supported_operating_systems;
    std::vector<OperatingSystem> unsupported_operating_systems;
    FMPWrapperData FMPWrapperInformation;
    bool has_activation_rules = false; // an ActivationRules element exists

    // True when anything at all was read. False for an empty or foreign
    // document, and for a document rejected for an invalid flag or number:
    // such a description must not be used.
    bool is_populated = false;

    bool operator==(const PackageDescription&) const = default;
};
