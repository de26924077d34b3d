/*
 * Turns the two document texts into a ready engine and evaluates it. Initialize first streams the
 * validation document into a shared device snapshot. It then parses the ActivationRules text,
 * builds one element tree per Rule child against that snapshot, and sorts the resulting roots by
 * index. Evaluate walks those sorted roots and packages the first that holds into a result.
 */
#include "activationrule/QRTImplActivationRuleEngine.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "activationrule/QRTImplActivationRuleResult.h"
#include "activationrule/QRTRuleElementFactory.h"
#include "activationrule/RuleXml.h"
#include "qr_QRBaseUtils/DiagnosticLog.h"

using RuleXml::Attribute;

uint32_t QRTImplActivationRuleEngine::Initialize(std::string_view rules, std::string_view devices)
{
    // Devices must be read first because BuildRules hands m_pInputDataSet to every element it
    // builds. Building first would give every rule an empty snapshot.
    if (!ReadDevices(devices)) {
        QR_DIAG_LOG("Error occured during parsing the validation XML data.");
        return kActivationRuleUnreadableInput;
    }
    bool built = false;
    try {
        built = BuildRules(rules);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    // A partly built list is cleared, so a failed engine holds no rules. Running out of memory
    // while building takes this same path.
    if (!built) {
        m_rules.clear();
        QR_DIAG_LOG("Error occured during parsing the Activation rule data.");
        QR_DIAG_LOG("Error occured during parsing the activtion rule node from package.xml file.");
        return kActivationRuleUnreadableInput;
    }
    return kActivationRuleSuccess;
}

bool QRTImplActivationRuleEngine::ReadDevices(std::string_view text)
{
    // A forward-only reader keeps one Device subtree in memory at a time instead of the whole
    // document; a document that is not well formed anywhere still fails as a whole.
    RuleXml::QuietGenericErrors quiet;
    RuleXml::ReaderPtr reader = RuleXml::OpenReader(text);
    // Reader status 1 means a node was read, 0 means the end of the document and -1 means an
    // error. The loop skips ahead to the first element, which must be SVMValidation.
    int status = reader ? xmlTextReaderRead(reader.get()) : -1;
    while (status == 1 && xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT)
        status = xmlTextReaderRead(reader.get());
    if (status != 1 || !RuleXml::IsElement(xmlTextReaderCurrentNode(reader.get()), "SVMValidation")) {
        QR_DIAG_LOG("Leaving QRTImplActivationRuleEngine::Initialize().");
        return false;
    }

    std::shared_ptr<DeviceComponentList> list;
    try {
        list = std::make_shared<DeviceComponentList>();
    } catch (const std::bad_alloc&) {
        QR_DIAG_LOG("Error occured during allocating memory for m_pInputDataSet.");
        return false;
    }

    // The first device that cannot be read ends the list; those before it stay. Its message is
    // held back until the whole document has proved well formed.
    std::vector<std::string> deviceErrors;
    // After the first unreadable device, reading stays false. Later devices are skipped, but the
    // reader still walks to the end so that a malformed tail is detected.
    bool reading = true;
    status = xmlTextReaderRead(reader.get());
    while (status == 1) {
        // Only Device elements directly under the root (depth 1) are expanded. Everything else is
        // passed over node by node.
        if (reading && xmlTextReaderDepth(reader.get()) == 1 &&
            xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_ELEMENT &&
            RuleXml::IsElement(xmlTextReaderCurrentNode(reader.get()), "Device")) {
            const xmlNode* device = xmlTextReaderExpand(reader.get());
            if (!device) {
                status = -1;
                break;
            }
            reading = ReadDevice(device, *list, deviceErrors);
            // xmlTextReaderNext jumps over the expanded subtree instead of descending into it, so
            // a device's children are not visited twice.
            status = xmlTextReaderNext(reader.get()); // past the device's subtree
            continue;
        }
        status = xmlTextReaderRead(reader.get());
    }
    // Anything other than a clean end (0) makes the whole document unreadable. The held-back
    // device messages are then dropped unlogged.
    if (status != 0) {
        // Not well formed after all: the document is unreadable as a whole, as if parsed at once.
        QR_DIAG_LOG("Leaving QRTImplActivationRuleEngine::Initialize().");
        return false;
    }
    for (const std::string& message : deviceErrors)
        QR_DIAG_LOG(message);

    // An empty device list counts as failure, so Initialize reports unreadable input.
    bool found = !list->empty();
    if (found)
        m_pInputDataSet = std::move(list);
    else
        QR_DIAG_LOG("Did not find any device information from validation xml file.");
    QR_DIAG_LOG("Leaving QRTImplActivationRuleEngine::Initialize().");
    return found;
}

bool QRTImplActivationRuleEngine::ReadDevice(const xmlNode* node, DeviceComponentList& list,
                                             std::vector<std::string>& errors)
{
    try {
        DeviceComponentDetails device;
        device.vendorID = Attribute(node, "vendorID");
        // A non-empty vendorID marks a PCI device, which then needs the other three PCI
        // identifiers. Any other device is identified by componentID alone.
        if (!device.vendorID.empty()) {
            device.isPCI = true;
            device.subVendorID = Attribute(node, "subVendorID");
            device.deviceID = Attribute(node, "deviceID");
            device.subDeviceID = Attribute(node, "subDeviceID");
            device.enumValue = Attribute(node, "enum");
            if (device.subVendorID.empty() || device.deviceID.empty() || device.subDeviceID.empty()) {
                errors.push_back("Error: either subvendorID, deviceID or SubDeviceID is NULL in validation xml file.");
                return false;
            }
        } else {
            device.componentID = Attribute(node, "componentID");
            if (device.componentID.empty()) {
                errors.push_back("Error: Component ID is NULL in validation xml file for Non-PCI device.");
                return false;
            }
        }

        const xmlNode* application = RuleXml::FirstChildElement(node, "Application");
        // A device without an Application child ends the list like any unreadable device, but it
        // adds no message.
        if (!application)
            return false;
        device.componentType = Attribute(application, "componentType");
        device.version = Attribute(application, "version");
        if (device.componentType.empty() || device.version.empty()) {
            errors.push_back("Error: either inventory version or component type is NULL.");
            return false;
        }
        // Package is optional. Without it packageVersion stays empty, so a ComparisonRule finds no
        // token for this device.
        if (const xmlNode* package = RuleXml::FirstChildElement(application, "Package"))
            device.packageVersion = Attribute(package, "version");

        list.push_back(std::move(device));
        return true;
    } catch (const std::bad_alloc&) {
        QR_DIAG_LOG("Error occured during allocating memory for DeviceComponentDetails.");
        return false;
    }
}

bool QRTImplActivationRuleEngine::BuildRules(std::string_view text)
{
    RuleXml::DocPtr doc = RuleXml::Parse(text);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // The text must parse and have ActivationRules as its root; anything else rejects the whole
    // rule set.
    if (!RuleXml::IsElement(root, "ActivationRules"))
        return false;

    for (xmlNode* child = root->children; child; child = child->next) {
        if (!RuleXml::IsElement(child, "Rule"))
            continue;
        std::string xml;
        if (!RuleXml::Serialize(doc.get(), child, xml))
            continue;
        std::unique_ptr<IQRTRuleElement> slot;
        // Each Rule is rebuilt from its own serialised text. A false return comes only from the
        // depth limit, and it rejects every rule.
        if (!BuildRuleElementTree(std::move(xml), m_pInputDataSet, slot)) {
            QR_DIAG_LOG("Error: activation rule nested deeper than " + std::to_string(kMaxRuleElementDepth) +
                        " elements.");
            return false;
        }
        // Only a tree whose top is a rule root is kept. The slot starts empty, so any other top is
        // destroyed together with slot.
        if (auto* rule = dynamic_cast<QRTRuleRootElement*>(slot.get())) {
            slot.release();
            m_rules.push_back(std::unique_ptr<QRTRuleRootElement>(rule));
        }
    }
    // One stable sort at the end orders the rules as re-sorting after every append would, without
    // the quadratic cost on large rule sets.
    std::stable_sort(m_rules.begin(), m_rules.end(),
                     [](const auto& a, const auto& b) { return a->Index() < b->Index(); });
    return !m_rules.empty();
}

bool QRTImplActivationRuleEngine::Evaluate(std::unique_ptr<IQRTActivationRuleResult>& result)
{
    // Rules are tested in sorted order. Of two holding rules, the lower index wins, and on equal
    // index the earlier one in the document wins.
    for (const auto& rule : m_rules) {
        if (!rule->Evaluate())
            continue;
        try {
            result = std::make_unique<QRTImplActivationRuleResult>(rule->Message(), rule->Requirement());
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return false;
}
