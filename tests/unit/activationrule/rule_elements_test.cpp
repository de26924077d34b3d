// Rule elements built from XML text: evaluation, requirement, tree shape and Describe texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "activationrule/QRTRuleElementComparisonRule.h"
#include "activationrule/QRTRuleElementFactory.h"
#include "activationrule/QRTRuleRootElement.h"

namespace
{

// A PCI device with all four PCI identifiers set; per the cases below, ComponentRule matches it on
// those four alone, so its enum 3, type FRMW and version 1.0 do not stop a rule that names enum 7,
// type OTHER and version 9.9.
DeviceComponentDetails pci_device()
{
    DeviceComponentDetails d;
    d.isPCI = true;
    d.vendorID = "0x8086";
    d.subVendorID = "0x1028";
    d.deviceID = "0x1572";
    d.subDeviceID = "0x1F99";
    d.enumValue = "3";
    d.componentType = "FRMW";
    d.version = "1.0";
    return d;
}

// A non-PCI device that kBiosRule matches by componentID 101, type BIOS and installed version
// 2.3.4; its packageVersion 2.4.0 is the Packaged version that Describe and ComparisonRule read.
DeviceComponentDetails bios_device()
{
    DeviceComponentDetails d;
    d.componentID = "101";
    d.componentType = "BIOS";
    d.version = "2.3.4";
    d.packageVersion = "2.4.0";
    return d;
}

// Wraps the list in the shared const snapshot the builder takes, so every element built from it
// sees the same devices.
DeviceListSnapshot devices(std::vector<DeviceComponentDetails> list)
{
    return std::make_shared<const DeviceComponentList>(std::move(list));
}

// Any refusal by the builder fails the calling test, but the slot is returned either way, so a
// null result here means the builder accepted the text and built nothing.
std::unique_ptr<IQRTRuleElement> build(const std::string& xml, const DeviceListSnapshot& list)
{
    std::unique_ptr<IQRTRuleElement> slot;
    EXPECT_TRUE(BuildRuleElementTree(xml, list, slot));
    return slot;
}

// Null when the built root is not a Rule element, which the tests then catch with ASSERT_NE.
QRTRuleRootElement* as_rule(const std::unique_ptr<IQRTRuleElement>& element)
{
    return dynamic_cast<QRTRuleRootElement*>(element.get());
}

// Names exactly what bios_device() has (componentID 101, type BIOS, version 2.3.4), so it holds
// whenever that device is in the list.
const char* const kBiosRule = "<ComponentRule version=\"2.3.4\"><Device componentID=\"101\"/>"
                              "<ComponentType value=\"BIOS\"/></ComponentRule>";

} // namespace

TEST(RuleElementTest, EvaluatesTreesBuiltFromText)
{
    // Per these cases, an empty AND is true while an empty OR or NOT is false, and a ComponentRule
    // needs the component id, the case-sensitive type and the installed version all to match one
    // device.
    struct Case {
        const char* xml;
        bool expected;
    } cases[] = {
        {"<AND/>", true},
        {"<OR/>", false},
        {"<NOT/>", false},
        {"<NOT><OR/></NOT>", true},
        {kBiosRule, true},
        {"<ComponentRule version=\"2.3.5\"><Device componentID=\"101\"/><ComponentType "
         "value=\"BIOS\"/></ComponentRule>",
         false},
        {"<ComponentRule version=\"2.3.4\"><Device componentID=\"101\"/><ComponentType "
         "value=\"bios\"/></ComponentRule>",
         false},
        {"<ComponentRule version=\"2.3.4\"><Device componentID=\"102\"/><ComponentType "
         "value=\"BIOS\"/></ComponentRule>",
         false},
        // Later Device children overwrite earlier ones.
        {"<ComponentRule version=\"2.3.4\"><Device componentID=\"999\"/><Device componentID=\"101\"/>"
         "<ComponentType value=\"BIOS\"/></ComponentRule>",
         true},
        // A PCI device matches on its four identifiers alone, whatever type and version the rule names.
        {"<ComponentRule version=\"9.9\"><Device vendorID=\"0x8086\" subVendorID=\"0x1028\" deviceID=\"0x1572\" "
         "subDeviceID=\"0x1F99\" enum=\"7\"/><ComponentType value=\"OTHER\"/></ComponentRule>",
         true},
        {"<ComponentRule><Device vendorID=\"0x8086\" subVendorID=\"0x1028\" deviceID=\"0x1572\" "
         "subDeviceID=\"0x1F98\"/></ComponentRule>",
         false},
        // Byte for byte: no case folding of identifiers.
        {"<ComponentRule><Device vendorID=\"0x8086\" subVendorID=\"0x1028\" deviceID=\"0x1572\" "
         "subDeviceID=\"0x1f99\"/></ComponentRule>",
         false},
        {"<VersionRule version=\"2.3.4\"/>", true},
        {"<VersionRule version=\"1.0\"/>", true},
        {"<VersionRule version=\"2.3\"/>", false},
        {"<ContextLabel/>", false},
        {"<SystemRule/>", false},
        {"<OSRule/>", false},
        {"<NOT><OSRule/></NOT>", true},
        {"<RebootRequiredRule/>", true},
        {"<ContainerPowerCycleRequiredRule/>", true},
        {"<BMCResetRequiredRule/>", true},
        {"<AND><OR/><RebootRequiredRule/></AND>", false},
        {"<OR><OSRule/><NOT><SystemRule/></NOT></OR>", true},
        // An unknown element drops its whole subtree.
        {"<AND><Unknown><OR/></Unknown></AND>", true},
        {"<OR><Unknown><AND/></Unknown></OR>", false},
        // NOT keeps only the child attached last.
        {"<NOT><AND/><OR/></NOT>", true},
        {"<NOT><OR/><AND/></NOT>", false},
        // Comments, CDATA, processing instructions and blanks produce nothing.
        {"<OR><!-- <AND/> --><![CDATA[<AND/>]]><?pi <AND/>?>\n  </OR>", false},
        {"<AND>\n  <OR/>\n</AND>", false},
        // Leaves ignore children, also ones that would be true.
        {"<OSRule><AND/></OSRule>", false},
    };
    // Both devices are present in every case, so a VersionRule holds when either installed version
    // equals its text: 2.3.4 and 1.0 do, while 2.3 does not, because a prefix is not enough.
    const DeviceListSnapshot list = devices({pci_device(), bios_device()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::unique_ptr<IQRTRuleElement> element = build(c.xml, list);
        // ASSERT leaves the whole test at the first null element and skips the cases after it,
        // since Evaluate cannot be called on null.
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->Evaluate(), c.expected);
    }
}

TEST(RuleElementTest, BuildsNothingForUnknownRootsBadTextAndVersionRuleWithoutVersion)
{
    const DeviceListSnapshot list = devices({bios_device()});
    // Non-rule roots such as Message and Device, a VersionRule with an absent or empty version, an
    // unclosed element, empty text, a lone comment and bare text all produce no element.
    for (const char* xml : {"<Message text=\"x\"/>", "<Device componentID=\"1\"/>", "<VersionRule/>",
                            "<VersionRule version=\"\"/>", "<AND>", "", "<!-- only a comment -->", "text"}) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(build(xml, list), nullptr);
        // CreateRuleElement is held to the same outcome when it is given the text directly.
        EXPECT_EQ(CreateRuleElement(std::string_view(xml), list), nullptr);
    }
}

TEST(RuleElementTest, AttachesToTheElementAlreadyInTheSlot)
{
    const DeviceListSnapshot list = devices({bios_device()});
    // The slot starts out holding an empty OR, which is false.
    std::unique_ptr<IQRTRuleElement> slot = build("<OR/>", list);
    ASSERT_NE(slot, nullptr);
    EXPECT_FALSE(slot->Evaluate());
    // A filled slot is not replaced: the new NOT tree becomes a child of the OR already there, so
    // the OR now holds because NOT over a false OSRule is true, and Describe shows NOT nested
    // inside OR.
    ASSERT_TRUE(BuildRuleElementTree("<NOT><OSRule/></NOT>", list, slot));
    EXPECT_TRUE(slot->Evaluate());
    EXPECT_EQ(slot->Describe(), "\n----------OR Operator Start--------"
                                "\n----------NOT Operator Start--------"
                                "\nQRTRuleElementOSRule -- To be implemented -- returning as false."
                                "\n----------NOT Operator End--------"
                                "\n----------OR Operator End--------");
}

TEST(RuleElementTest, RuleTakesItsRequirementFromRequirementElementsBuiltAfterIt)
{
    // The requirement codes seen here are 0 for none, 1 for container power cycle, 2 for reboot
    // and 3 for BMC reset.
    struct Case {
        const char* xml;
        bool matchingDevice; // the BIOS device is present
        bool holds;
        int32_t requirement;
    } cases[] = {
        // Requirement inside AND: the rule holds exactly when the component rule does.
        {"<Rule index=\"1\"><Message text=\"m\"/><AND>%BIOS%<RebootRequiredRule/></AND></Rule>", true, true, 2},
        {"<Rule index=\"1\"><Message text=\"m\"/><AND>%BIOS%<RebootRequiredRule/></AND></Rule>", false, false, 2},
        // Without AND the requirement element is the rule's only condition: it always holds.
        {"<Rule index=\"1\"><Message text=\"m\"/>%BIOS%<RebootRequiredRule/></Rule>", false, true, 2},
        {"<Rule><AND><ContainerPowerCycleRequiredRule/></AND></Rule>", true, true, 1},
        {"<Rule><AND><BMCResetRequiredRule/></AND></Rule>", true, true, 3},
        // The requirement element built last wins.
        {"<Rule><AND><BMCResetRequiredRule/><ContainerPowerCycleRequiredRule/></AND></Rule>", true, true, 1},
        // Inside a dropped subtree nothing is built, so nothing is required.
        {"<Rule><AND><Unknown><RebootRequiredRule/></Unknown></AND></Rule>", true, true, 0},
        {"<Rule><Message text=\"m\"/></Rule>", true, false, 0},
        {"<Rule/>", true, false, 0},
    };
    for (const Case& c : cases) {
        // %BIOS% is a six-character marker that is replaced by kBiosRule before building.
        std::string xml = c.xml;
        if (size_t at = xml.find("%BIOS%"); at != std::string::npos)
            xml.replace(at, 6, kBiosRule);
        SCOPED_TRACE(xml);
        // Leaving the BIOS device out makes kBiosRule false, while the PCI device keeps the list
        // non-empty.
        const DeviceListSnapshot list =
            c.matchingDevice ? devices({pci_device(), bios_device()}) : devices({pci_device()});
        std::unique_ptr<IQRTRuleElement> element = build(xml, list);
        QRTRuleRootElement* rule = as_rule(element);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->Evaluate(), c.holds);
        // The requirement comes from requirement elements built after the Rule, so it is set even
        // in the case where the rule does not hold.
        EXPECT_EQ(rule->Requirement(), c.requirement);
    }
}

TEST(RuleElementTest, RuleReadsIndexNameAndTheFirstMessage)
{
    // Two Message children and an empty AND as the only condition, which makes the rule hold.
    std::unique_ptr<IQRTRuleElement> element =
        build("<Rule index=\"42\" name=\"Reboot rule\"><Message text=\"first\"/><Message text=\"second\"/>"
              "<AND/></Rule>",
              devices({}));
    QRTRuleRootElement* rule = as_rule(element);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->Index(), 42);
    EXPECT_EQ(rule->Name(), "Reboot rule");
    EXPECT_EQ(rule->Message(), "first");
    EXPECT_TRUE(rule->Evaluate());

    // With no index attribute and no Message, the index falls back to 0 and the message to empty
    // text.
    element = build("<Rule><AND/></Rule>", devices({}));
    ASSERT_NE(as_rule(element), nullptr);
    EXPECT_EQ(as_rule(element)->Index(), 0);
    EXPECT_EQ(as_rule(element)->Message(), "");
}

TEST(RuleElementTest, ParsesTheIndexAsADecimalPrefix)
{
    // Per these cases the index is read as a decimal prefix: leading blanks and a sign are
    // accepted, reading stops at the first non-digit, text without digits and 0x10 both give 0,
    // and values beyond 32 bits saturate at 2147483647 or -2147483648.
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"7", 7},
        {"", 0},
        {"abc", 0},
        {"12abc", 12},
        {"  5", 5},
        {"-3", -3},
        {"+4", 4},
        {"0x10", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseRuleIndex(c.text), c.expected);
    }
}

TEST(RuleElementTest, CurrentRuleNeverOutlivesTheRule)
{
    {
        // Building a Rule makes it the current rule for as long as the element lives.
        std::unique_ptr<IQRTRuleElement> element = build("<Rule/>", devices({}));
        EXPECT_EQ(QRTRuleRootElement::Current(), element.get());
    }
    // Destroying the rule at the end of the scope resets Current() to null.
    EXPECT_EQ(QRTRuleRootElement::Current(), nullptr);
    // A requirement element built with no rule alive touches nothing (ASan would see a stale write).
    EXPECT_NE(build("<RebootRequiredRule/>", devices({})), nullptr);

    // A rule dropped because its parent ignores children stops being current at once.
    std::unique_ptr<IQRTRuleElement> outer =
        build("<Rule><OSRule><Rule/></OSRule><RebootRequiredRule/></Rule>", devices({}));
    // Once the dropped inner Rule is gone, Current() is null rather than the outer Rule, so the
    // later RebootRequiredRule sets nothing and the outer requirement stays 0.
    ASSERT_NE(as_rule(outer), nullptr);
    EXPECT_EQ(as_rule(outer)->Requirement(), 0);
}

TEST(RuleElementTest, ComparisonRuleComparesOneVersionPartByteWise)
{
    // Per these cases, ComparisonRule splits the format and both versions on dots, drops empty
    // tokens, takes the position of the first format token equal to the part, and compares the
    // package token with the installed one as byte strings. For example, with format A..B and part
    // B, 1..10 against .1.9 compares 10 with 9; 10 sorts first, so LessThan holds.
    struct Case {
        const char* attributeName;
        const char* format;
        const char* part;
        const char* op;
        const char* packageVersion;
        const char* installed;
        bool expected;
    } cases[] = {
        {"vendorVersion", "A.B.C", "B", "GreaterThan", "1.10.0", "1.9.0", false}, // "10" sorts before "9"
        {"vendorVersion", "A.B.C", "B", "LessThan", "1.10.0", "1.9.0", true},
        {"vendorVersion", "A.B.C", "A", "Equal", "1.10.0", "1.9.0", true},
        {"vendorVersion", "A.B.C", "A", "NotEqualTo", "1.10.0", "1.9.0", false},
        {"vendorVersion", "A.B.C", "C", "NotEqualTo", "1.2.3", "1.2.4", true},
        {"vendorVersion", "A.B.C", "C", "GreaterThanOrEqualTo", "1.2.3", "1.2.3", true},
        {"vendorVersion", "A.B.C", "C", "GreaterThanOrEqualTo", "1.2.3", "1.2.4", false},
        {"vendorVersion", "A.B.C", "C", "LessThanOrEqualTo", "1.2.3", "1.2.3", true},
        {"vendorVersion", "A.B.C", "C", "LessThanOrEqualTo", "1.2.5", "1.2.4", false},
        {"vendorVersion", "A.B.C", "B", "Greater", "1.3.0", "1.2.0", false}, // unknown operator
        {"version", "A.B.C", "B", "GreaterThan", "1.3.0", "1.2.0", false},   // only vendorVersion
        {"vendorVersion", "A.B.C", "D", "Equal", "1.2.3", "1.2.3", false},   // part not in format
        {"vendorVersion", "A.B.C", "", "Equal", "1.2.3", "1.2.3", false},
        {"vendorVersion", "A.B.C", "C", "Equal", "1.2", "1.2", false}, // too few tokens
        {"vendorVersion", "A.B.C", "C", "Equal", "1.2.3", "1.2", false},
        {"vendorVersion", "A.B.C", "C", "Equal", "", "1.2.3", false}, // no Package version
        // Empty tokens are dropped from format and versions alike.
        {"vendorVersion", "A..B", "B", "LessThan", "1..10", ".1.9", true},
        {"vendorVersion", "A.A.B", "A", "Equal", "1.2.3", "1.5.3", true}, // first matching token
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.packageVersion + " vs " + c.installed + " at " + c.part);
        DeviceComponentDetails device = bios_device();
        // Both versions are replaced in each case, so the rule sees exactly the pair under test on
        // a single device.
        device.packageVersion = c.packageVersion;
        device.version = c.installed;
        // All four attributes are always written, so an empty part or format reaches the rule as
        // an empty value rather than a missing one.
        std::string xml = std::string("<ComparisonRule attributeName=\"") + c.attributeName + "\" format=\"" +
                          c.format + "\" operator=\"" + c.op + "\" formatPartForComparison=\"" + c.part + "\"/>";
        std::unique_ptr<IQRTRuleElement> element = build(xml, devices({device}));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->Evaluate(), c.expected);
    }
}

TEST(RuleElementTest, ComparisonRuleHoldsWhenAnyDeviceDoes)
{
    // Both devices have installed version 1.2.0; only the package version differs.
    DeviceComponentDetails older = bios_device();
    older.version = "1.2.0";
    older.packageVersion = "1.2.0";
    DeviceComponentDetails newer = bios_device();
    newer.version = "1.2.0";
    newer.packageVersion = "1.3.0";
    const char* xml = "<ComparisonRule attributeName=\"vendorVersion\" format=\"X.Y.Z\" operator=\"GreaterThan\" "
                      "formatPartForComparison=\"Y\"/>";
    // With one device whose Y parts are 2 against 2, GreaterThan fails.
    EXPECT_FALSE(build(xml, devices({older}))->Evaluate());
    // Adding a device whose package Y part 3 exceeds its installed 2 makes the rule hold for the
    // list.
    EXPECT_TRUE(build(xml, devices({older, newer}))->Evaluate());
    // With no devices there is nothing to compare, and the rule does not hold.
    EXPECT_FALSE(build(xml, devices({}))->Evaluate());
}

TEST(RuleElementTest, DescribesEveryElementKind)
{
    const DeviceListSnapshot list = devices({pci_device(), bios_device()});
    // Per these cases, an empty NOT describes itself as a bare dash rather than with start and end
    // lines, VersionRule and ComparisonRule list the versions of every device in list order, and
    // ComponentRule prints both devices before the rule's own details, where an empty
    // ComponentType shows when the rule has no ComponentType child.
    struct Case {
        const char* xml;
        const char* expected;
    } cases[] = {
        {"<AND/>", "\n----------AND Operator Start--------\n----------AND Operator End--------"},
        {"<OR><AND/></OR>", "\n----------OR Operator Start--------\n----------AND Operator Start--------"
                            "\n----------AND Operator End--------\n----------OR Operator End--------"},
        {"<NOT/>", " - "},
        {"<NOT><OR/></NOT>", "\n----------NOT Operator Start--------\n----------OR Operator Start--------"
                             "\n----------OR Operator End--------\n----------NOT Operator End--------"},
        {"<ContextLabel/>", "\nMTRuleElementContextLabel -- To be implemented -- returning as false."},
        {"<SystemRule/>", "\nQRTRuleElementSystemRule -- To be implemented -- returning as false."},
        {"<OSRule/>", "\nQRTRuleElementOSRule -- To be implemented -- returning as false."},
        {"<RebootRequiredRule/>", "\nQRTRuleElementRebootRequiredRule with reboot flag as True."},
        {"<ContainerPowerCycleRequiredRule/>",
         "\nQRTContainerPowerCycleRequiredRuleElement with container power cycle flag as True."},
        {"<BMCResetRequiredRule/>", "\nQRTBMCResetRequiredRule with BMCReset flag as True."},
        {"<VersionRule version=\"3.0\"/>",
         "\nQRTRuleElementVersionRule with details Installed version: 1.0, 2.3.4,  Activation Rule Version: 3.0"},
        {"<ComparisonRule attributeName=\"vendorVersion\" format=\"A.B\" operator=\"Equal\" "
         "formatPartForComparison=\"B\"/>",
         "\nQRTRuleElementComparisonRule with details AttributeName: vendorVersion, Format: A.B, Operator: Equal, "
         "FormatPartForComparison: B, Installed version : 1.0, Packaged version : , Installed version : 2.3.4, "
         "Packaged version : 2.4.0"},
        {"<ComponentRule version=\"5.0\"><Device vendorID=\"0x14E4\" subVendorID=\"0x1028\" deviceID=\"0x16D7\" "
         "subDeviceID=\"0x0001\"/><ComponentType value=\"FRMW\"/></ComponentRule>",
         "\nQRTRuleElementComponentRule with details: PCI Device Details: VendorID: 0x8086, SubVendorID: 0x1028, "
         "DeviceID: 0x1572, SubDeviceID: 0x1F99, ComponentType: FRMW, Version: 1.0, Non-PCI Device Details: "
         "ComponentID: 101, ComponentType: BIOS, Version: 2.3.4,  Activation Rule details: PCI Device Details: "
         "VendorID: 0x14E4, SubVendorID: 0x1028, DeviceID: 0x16D7, SubDeviceID: 0x0001, ComponentType: FRMW, "
         "Version: 5.0"},
        {"<Rule index=\"3\" name=\"R\"><Message text=\"Hello\"/><AND><ComponentRule version=\"2.3.4\">"
         "<Device componentID=\"101\"/></ComponentRule><NOT/></AND></Rule>",
         "\nQRTRuleRootElement with details Index: 3, Name: R, Message: Hello"
         "\n----------Root Rule Start--------"
         "\n----------AND Operator Start--------"
         "\nQRTRuleElementComponentRule with details: PCI Device Details: VendorID: 0x8086, SubVendorID: 0x1028, "
         "DeviceID: 0x1572, SubDeviceID: 0x1F99, ComponentType: FRMW, Version: 1.0, Non-PCI Device Details: "
         "ComponentID: 101, ComponentType: BIOS, Version: 2.3.4,  Activation Rule details: Non-PCI Device Details: "
         "ComponentID: 101, ComponentType: , Version: 2.3.4"
         " - "
         "\n----------AND Operator End--------"
         "\n----------Root Rule End--------"},
        {"<Rule/>", "\nQRTRuleRootElement with details Index: 0, Name: , Message: "
                    "\n----------Root Rule Start--------\n----------Root Rule End--------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Each text is built against the same two devices, PCI first, which fixes the order of the
        // device details in each expected text.
        std::unique_ptr<IQRTRuleElement> element = build(c.xml, list);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->Describe(), c.expected);
    }
}
