/*
 * Turns rule XML into element trees. create_element maps each element name to an element type.
 * Rule and the three requirement markers also call static QRTRuleRootElement functions, so a
 * marker must be created after its Rule. TreeBuild re-parses each element from its own serialised
 * text, attaches children in document order, and abandons the build once nesting passes
 * kMaxRuleElementDepth.
 */
#include "activationrule/QRTRuleElementFactory.h"

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "activationrule/QRTRuleElementComparisonRule.h"
#include "activationrule/QRTRuleElementComponentRule.h"
#include "activationrule/QRTRuleElementLeaves.h"
#include "activationrule/QRTRuleElementOperations.h"
#include "activationrule/QRTRuleElementVersionRule.h"
#include "activationrule/QRTRuleRootElement.h"
#include "activationrule/RuleXml.h"

using RuleXml::Attribute;
using RuleXml::IsElement;

int32_t ParseRuleIndex(std::string_view text)
{
    size_t pos = 0;
    // Leading spaces and \t through \r are skipped, then one optional sign is read. Parsing stops
    // at the first non-digit, so " 12abc" gives 12, and "" or "abc" give 0.
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    int64_t value = 0;
    // The negative limit is one larger than the positive one. So "-2147483648" is kept exactly,
    // while "99999999999" saturates to 2147483647.
    const int64_t limit =
        negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > limit)
            value = limit; // keep absorbing digits without overflowing
    }
    return static_cast<int32_t>(negative ? -value : value);
}

namespace
{

std::unique_ptr<IQRTRuleElement> create_rule(const xmlNode* element)
{
    const xmlNode* message = RuleXml::FirstChildElement(element, "Message");
    auto rule = std::make_unique<QRTRuleRootElement>(ParseRuleIndex(Attribute(element, "index")),
                                                     Attribute(element, "name"), Attribute(message, "text"));
    // This runs before any child is built, because the marker elements inside the rule call
    // SetCurrentRequirement while they are being created.
    QRTRuleRootElement::MakeCurrent(rule.get());
    return rule;
}

std::unique_ptr<IQRTRuleElement> create_component_rule(const xmlNode* element, const DeviceListSnapshot& devices)
{
    DeviceComponentDetails rule;
    rule.version = Attribute(element, "version");
    // Several Device children are not meaningful; later ones overwrite earlier values.
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (IsElement(child, "Device")) {
            std::string vendorID = Attribute(child, "vendorID");
            // The PCI test matches ReadDevice's: a non-empty vendorID makes the rule PCI. Unlike
            // ReadDevice, missing identifiers are not rejected here.
            if (!vendorID.empty()) {
                rule.isPCI = true;
                rule.vendorID = std::move(vendorID);
                rule.subVendorID = Attribute(child, "subVendorID");
                rule.deviceID = Attribute(child, "deviceID");
                rule.subDeviceID = Attribute(child, "subDeviceID");
                rule.enumValue = Attribute(child, "enum");
            } else {
                rule.componentID = Attribute(child, "componentID");
            }
        } else if (IsElement(child, "ComponentType")) {
            rule.componentType = Attribute(child, "value");
        }
    }
    return std::make_unique<QRTRuleElementComponentRule>(std::move(rule), devices);
}

std::unique_ptr<IQRTRuleElement> create_element(const xmlNode* element, const DeviceListSnapshot& devices)
{
    // Non-element nodes yield null, which the tree build treats as no child.
    if (!element || element->type != XML_ELEMENT_NODE || !element->name)
        return nullptr;
    const std::string_view name(reinterpret_cast<const char*>(element->name));

    if (name == "Rule")
        return create_rule(element);
    if (name == "AND")
        return std::make_unique<QRTRuleElementANDOperation>();
    if (name == "OR")
        return std::make_unique<QRTRuleElementOROperation>();
    if (name == "NOT")
        return std::make_unique<QRTRuleElementNOTOperation>();
    if (name == "ComponentRule")
        return create_component_rule(element, devices);
    if (name == "ComparisonRule")
        return std::make_unique<QRTRuleElementComparisonRule>(
            Attribute(element, "attributeName"), Attribute(element, "format"), Attribute(element, "operator"),
            Attribute(element, "formatPartForComparison"), devices);
    if (name == "VersionRule") {
        std::string version = Attribute(element, "version");
        // A VersionRule without a version is not built, so its parent gets no child for it.
        if (version.empty())
            return nullptr;
        return std::make_unique<QRTRuleElementVersionRule>(std::move(version), devices);
    }
    if (name == "ContextLabel")
        return std::make_unique<QRTRuleElementContextLabel>();
    if (name == "SystemRule")
        return std::make_unique<QRTRuleElementSystemRule>();
    if (name == "OSRule")
        return std::make_unique<QRTRuleElementOSRule>();
    if (name == "RebootRequiredRule") {
        auto marker = std::make_unique<QRTRebootRequiredRule>();
        // The requirement is recorded when the marker is created, not when it is evaluated.
        QRTRuleRootElement::SetCurrentRequirement(QRTRuleRootElement::kRequirementReboot);
        return marker;
    }
    if (name == "ContainerPowerCycleRequiredRule") {
        auto marker = std::make_unique<QRTPowerCycleRequiredRule>();
        QRTRuleRootElement::SetCurrentRequirement(QRTRuleRootElement::kRequirementPowerCycle);
        return marker;
    }
    if (name == "BMCResetRequiredRule") {
        auto marker = std::make_unique<QRTBMCResetRequiredRule>();
        QRTRuleRootElement::SetCurrentRequirement(QRTRuleRootElement::kRequirementBMCReset);
        return marker;
    }
    // Unknown element names yield null and are left out of their parent.
    return nullptr;
}

// One tree build: recursion over the element texts, bounded in depth.
class TreeBuild
{
  public:
    explicit TreeBuild(const DeviceListSnapshot& devices) : devices_(devices) {}

    // The element built from xml with its subtree attached; null when nothing was built.
    std::unique_ptr<IQRTRuleElement> build(std::string xml, int depth)
    {
        // Each call parses only its own element's text. The doc lives in the inner block, so it is
        // freed before the children are built.
        std::unique_ptr<IQRTRuleElement> element;
        std::vector<std::string> children;
        {
            RuleXml::DocPtr doc = RuleXml::Parse(xml);
            // The parsed tree is all that is needed from here on; give the text back.
            std::string().swap(xml);
            if (!doc)
                return nullptr;
            xmlNode* root = xmlDocGetRootElement(doc.get());
            element = CreateRuleElement(root, devices_);
            if (!element)
                return nullptr;
            // Depth starts at 1 for the Rule, so a limit of N allows N levels. The first element
            // at level N+1 sets tooDeep_ and ends the whole build.
            if (depth > kMaxRuleElementDepth) {
                tooDeep_ = true;
                return nullptr;
            }
            // Serialise the children first and drop this level's tree, so that a deep chain holds
            // each part of the rule's text about once rather than one parsed copy per level.
            for (xmlNode* child = root->children; child; child = child->next) {
                // Text nodes, which libxml names "text", carry no rule and are not serialised.
                if (child->name && xmlStrEqual(child->name, reinterpret_cast<const xmlChar*>("text")))
                    continue;
                try {
                    std::string text;
                    if (RuleXml::Serialize(doc.get(), child, text))
                        children.push_back(std::move(text));
                } catch (const std::bad_alloc&) {
                    // No memory for this child's text: it yields nothing.
                }
            }
        }
        // Children are built depth-first in document order, so AddChild receives them in the order
        // they appear.
        for (std::string& childXml : children) {
            std::unique_ptr<IQRTRuleElement> child = build(std::move(childXml), depth + 1);
            // tooDeep_ is shared by the whole build. One over-deep branch therefore abandons every
            // level above it, including siblings already attached.
            if (tooDeep_)
                return nullptr;
            if (child)
                element->AddChild(std::move(child));
        }
        return element;
    }

    bool tooDeep() const { return tooDeep_; }

  private:
    // This is held by reference, so the snapshot must outlive the TreeBuild. BuildRuleElementTree
    // keeps both alive for the whole build.
    const DeviceListSnapshot& devices_;
    bool tooDeep_ = false;
};

} // namespace

std::unique_ptr<IQRTRuleElement> CreateRuleElement(const xmlNode* element, const DeviceListSnapshot& devices)
{
    // Allocation failure while creating one element yields null, so that element is simply left
    // out.
    try {
        return create_element(element, devices);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Parses a whole element text but builds only its top element; no children are attached.
std::unique_ptr<IQRTRuleElement> CreateRuleElement(std::string_view xml, const DeviceListSnapshot& devices)
{
    RuleXml::DocPtr doc = RuleXml::Parse(xml);
    if (!doc)
        return nullptr;
    return CreateRuleElement(xmlDocGetRootElement(doc.get()), devices);
}

bool BuildRuleElementTree(std::string xml, const DeviceListSnapshot& devices, std::unique_ptr<IQRTRuleElement>& slot)
{
    TreeBuild tree(devices);
    std::unique_ptr<IQRTRuleElement> top;
    try {
        top = tree.build(std::move(xml), 1);
    } catch (const std::bad_alloc&) {
        return true; // no memory while attaching: the tree yields nothing
    }
    // Only the depth limit makes this fail, and BuildRules then rejects the whole rule set.
    if (tree.tooDeep())
        return false;
    if (!top)
        return true;
    // When slot already holds an element, the new tree is attached to it as a child instead of
    // replacing it.
    if (slot)
        slot->AddChild(std::move(top));
    else
        slot = std::move(top);
    return true;
}
