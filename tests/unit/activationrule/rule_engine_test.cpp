// The engine and the flat entry points over "package.xml" and "validation.xml"
// in a fresh working folder: masks, messages, rule order and device reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "activationrule/QRTActivationRuleEngineBuilder.h"
#include "activationrule/QRTImplActivationRuleEngine.h"
#include "activationrule/QRTImplActivationRuleResult.h"
#include "qr_platform.h"
#include "rule_test_support.h"

using ruletest::component_device;
using ruletest::package_xml;
using ruletest::validation_xml;
using ruletest::write_text;
using testsupport::TempWorkDir;

namespace
{

// Shared device for most cases: component ID 101, type BIOS, inventory version 2.3.4 and package
// version 2.4.0. The package version is the one the engine test later reads back.
const std::string kBiosDevice = component_device("101", "BIOS", "2.3.4", "2.4.0");

// Builds one Rule element and puts the Message child only when the text is non-empty. For example,
// rule("index=\"1\"", "m", "<AND/>") gives <Rule index="1"><Message text="m"/><AND/></Rule>. An
// empty text therefore yields a rule with no Message at all.
std::string rule(const std::string& attributes, const std::string& message, const std::string& body)
{
    std::string text = "<Rule " + attributes + ">";
    if (!message.empty())
        text += "<Message text=\"" + message + "\"/>";
    return text + body + "</Rule>";
}

// Wraps rule text in the ActivationRules root, which package_xml then places inside the package
// document.
std::string rules(const std::string& body)
{
    return "<ActivationRules>" + body + "</ActivationRules>";
}

// Agrees with kBiosDevice on ID, type and version 2.3.4. kBiosDiffers changes only the version to
// 9.9.9, so a rule using it holds or fails on the version alone.
const std::string kBiosMatches = "<ComponentRule version=\"2.3.4\"><Device componentID=\"101\"/>"
                                 "<ComponentType value=\"BIOS\"/></ComponentRule>";
const std::string kBiosDiffers = "<ComponentRule version=\"9.9.9\"><Device componentID=\"101\"/>"
                                 "<ComponentType value=\"BIOS\"/></ComponentRule>";

// Gives the process-wide message slot as a string so it can be compared before and after a call. A
// null pointer becomes "(null)", so the comparison also works before anything was stored.
std::string message_slot()
{
    const char* text = GetActivationRuleMessage();
    return text ? text : "(null)";
}

} // namespace

// Runs first in this file (GoogleTest keeps declaration order): the slot starts empty.
TEST(ActivationRuleEntryTest, MessageSlotIsNullBeforeAnyMessage)
{
    TempWorkDir dir;
    write_text("package.xml", package_xml(rules(rule("index=\"1\"", "", "<AND><RebootRequiredRule/></AND>"))));
    write_text("validation.xml", validation_xml(kBiosDevice));
    // The reboot rule holds and yields mask 4, yet its empty message stores nothing, so the slot
    // is still null.
    EXPECT_EQ(EvaluateActivationRules(), 4u);
    EXPECT_EQ(GetActivationRuleMessage(), nullptr);
}

TEST(ActivationRuleEntryTest, EvaluatesPackageRulesAgainstValidationDevices)
{
    // Masks seen across the cases are 1 for controller reset, 2 for power cycle and 4 for reboot.
    // Zero means no rule held, or the package or device input could not be read.
    struct Case {
        const char* name;
        std::string activationRules;
        std::string devices;
        uint32_t mask;
        std::string message; // the slot afterwards when the case stores one, else empty
    } cases[] = {
        {"reboot inside AND, component matches",
         rules(rule("index=\"1\"", "Reboot now", "<AND>" + kBiosMatches + "<RebootRequiredRule/></AND>")), kBiosDevice,
         4, "Reboot now\n\n"},
        {"reboot inside AND, component differs",
         rules(rule("index=\"1\"", "Reboot now", "<AND>" + kBiosDiffers + "<RebootRequiredRule/></AND>")), kBiosDevice,
         0, ""},
        {"requirement element outside AND is the only condition",
         rules(rule("index=\"1\"", "Always", kBiosDiffers + "<RebootRequiredRule/>")), kBiosDevice, 4, "Always\n\n"},
        {"controller reset with message",
         rules(rule("index=\"1\"", "Reset the controller", "<AND><BMCResetRequiredRule/></AND>")), kBiosDevice, 1,
         "Reset the controller\n\n"},
        {"power cycle", rules(rule("index=\"1\"", "Cycle", "<AND><ContainerPowerCycleRequiredRule/></AND>")),
         kBiosDevice, 2, "Cycle\n\n"},
        {"holding rule without requirement", rules(rule("index=\"1\"", "Informational", kBiosMatches)), kBiosDevice, 0,
         "Informational\n\n"},
        {"lower index decides although written second",
         rules(rule("index=\"2\"", "second", "<AND><RebootRequiredRule/></AND>") +
               rule("index=\"1\"", "first", "<AND><BMCResetRequiredRule/></AND>")),
         kBiosDevice, 1, "first\n\n"},
        {"equal indexes keep document order",
         rules(rule("index=\"5\"", "written first", "<AND><ContainerPowerCycleRequiredRule/></AND>") +
               rule("index=\"5\"", "written second", "<AND><RebootRequiredRule/></AND>")),
         kBiosDevice, 2, "written first\n\n"},
        {"a rule that does not hold is passed over",
         rules(rule("index=\"1\"", "no", "<AND>" + kBiosDiffers + "<RebootRequiredRule/></AND>") +
               rule("index=\"2\"", "yes", "<AND><BMCResetRequiredRule/></AND>")),
         kBiosDevice, 1, "yes\n\n"},
        {"comparison 1.10.0 over 1.9.0 is false byte-wise",
         rules(rule("index=\"1\"", "newer",
                    "<AND><ComparisonRule attributeName=\"vendorVersion\" format=\"A.B.C\" "
                    "operator=\"GreaterThan\" formatPartForComparison=\"B\"/>"
                    "<RebootRequiredRule/></AND>")),
         component_device("101", "BIOS", "1.9.0", "1.10.0"), 0, ""},
        {"comparison reads the package version from Package",
         rules(rule("index=\"1\"", "newer",
                    "<AND><ComparisonRule attributeName=\"vendorVersion\" format=\"A.B.C\" "
                    "operator=\"GreaterThan\" formatPartForComparison=\"B\"/>"
                    "<RebootRequiredRule/></AND>")),
         component_device("101", "BIOS", "1.2.0", "1.3.0"), 4, "newer\n\n"},
        {"PCI device matched on its identifiers",
         rules(rule("index=\"1\"", "nic",
                    "<AND><ComponentRule><Device vendorID=\"0x8086\" subVendorID=\"0x1028\" "
                    "deviceID=\"0x1572\" subDeviceID=\"0x1F99\"/></ComponentRule>"
                    "<RebootRequiredRule/></AND>")),
         "<Device vendorID=\"0x8086\" subVendorID=\"0x1028\" deviceID=\"0x1572\" subDeviceID=\"0x1F99\">"
         "<Application componentType=\"FRMW\" version=\"1.0\"/></Device>",
         4, "nic\n\n"},
        {"only the first ActivationRules element counts",
         rules(rule("index=\"1\"", "one", "<AND>" + kBiosDiffers + "</AND>")) + "\n" +
             rules(rule("index=\"1\"", "two", "<AND><RebootRequiredRule/></AND>")),
         kBiosDevice, 0, ""},
        {"no rules at all", rules(""), kBiosDevice, 0, ""},
        {"only non-Rule children", rules("<Rules/><Message text=\"x\"/>"), kBiosDevice, 0, ""},
        {"no ActivationRules element", "", kBiosDevice, 0, ""},
        {"first device without Application: no devices, nothing evaluated",
         rules(rule("index=\"1\"", "always", "<AND><RebootRequiredRule/></AND>")),
         "<Device componentID=\"101\"/>" + kBiosDevice, 0, ""},
        {"a later unreadable device keeps the devices before it",
         rules(rule("index=\"1\"", "bios", "<AND>" + kBiosMatches + "<RebootRequiredRule/></AND>")),
         kBiosDevice + "<Device componentID=\"\"><Application componentType=\"X\" version=\"1\"/></Device>", 4,
         "bios\n\n"},
        {"devices after an unreadable one are not read",
         rules(rule("index=\"1\"", "bios", "<AND>" + kBiosMatches + "<RebootRequiredRule/></AND>")),
         component_device("7", "X", "1") +
             "<Device vendorID=\"0x1\" deviceID=\"0x2\" subDeviceID=\"0x3\">"
             "<Application componentType=\"X\" version=\"1\"/></Device>" +
             kBiosDevice,
         0, ""},
        {"device without componentType", rules(rule("index=\"1\"", "m", "<AND><RebootRequiredRule/></AND>")),
         "<Device componentID=\"1\"><Application version=\"1\"/></Device>", 0, ""},
        {"unreadable rules", "<ActivationRules><Rule index=\"1\"><AND></Rule></ActivationRules>", kBiosDevice, 0, ""},
    };
    // Each case runs in its own fresh folder with both documents rewritten, but the message slot
    // is not reset between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        write_text("package.xml", package_xml(c.activationRules));
        write_text("validation.xml", validation_xml(c.devices));
        // The slot is taken before the call. A case expecting no message then requires the slot to
        // be unchanged, which shows that a failing or non-holding evaluation leaves earlier text
        // in place.
        const std::string before = message_slot();
        EXPECT_EQ(EvaluateActivationRules(), c.mask);
        EXPECT_EQ(message_slot(), c.message.empty() ? before : c.message);
    }

    // Devices are read only below an SVMValidation root, and only from a well-formed document, however
    // good the devices before the fault.
    TempWorkDir dir;
    // One holding reboot rule is reused against each broken device document below.
    write_text("package.xml", package_xml(rules(rule("index=\"1\"", "m", "<AND><RebootRequiredRule/></AND>"))));
    // Every document still contains kBiosDevice whole, yet each must give 0. The four documents
    // have a wrong root, an unclosed Device, a second root after the first, and an undefined
    // entity.
    for (const std::string& validation :
         {"<SVMInventory>" + kBiosDevice + "</SVMInventory>", "<SVMValidation>" + kBiosDevice + "<Device>",
          "<SVMValidation>" + kBiosDevice + "</SVMValidation><SVMValidation/>",
          "<SVMValidation>" + kBiosDevice + "<Device componentID=\"&undefined;\"/></SVMValidation>"}) {
        SCOPED_TRACE(validation);
        write_text("validation.xml", validation);
        // Zero here means the good device before the fault was also discarded, not just the bad
        // part.
        EXPECT_EQ(EvaluateActivationRules(), 0u);
    }
}

TEST(ActivationRuleEntryTest, UnreadableEncodingsPrintNothing)
{
    TempWorkDir dir;
    write_text("package.xml", package_xml(rules(rule("index=\"1\"", "m", "<AND><RebootRequiredRule/></AND>"))));
    // The document declares an encoding and carries raw high bytes in an attribute, after a valid
    // device. The whole document is expected to be rejected.
    write_text("validation.xml", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><SVMValidation>" + kBiosDevice +
                                     "<Device componentID=\"\xFF\xFE\xFD\"/></SVMValidation>");
    // Both streams are captured before the call, so any parser warning printed to stdout or stderr
    // would fail the test.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(EvaluateActivationRules(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ActivationRuleEntryTest, EmptyMessageKeepsTheEarlierOne)
{
    TempWorkDir dir;
    write_text("validation.xml", validation_xml(kBiosDevice));
    write_text("package.xml",
               package_xml(rules(rule("index=\"1\"", "Earlier message", "<AND><BMCResetRequiredRule/></AND>"))));
    // ASSERT stops the test here, because the next steps check that this stored message survives.
    ASSERT_EQ(EvaluateActivationRules(), 1u);
    ASSERT_STREQ(GetActivationRuleMessage(), "Earlier message\n\n");

    // The rule still holds and returns 4, but with no Message child the slot keeps "Earlier
    // message\n\n".
    write_text("package.xml", package_xml(rules(rule("index=\"1\"", "", "<AND><RebootRequiredRule/></AND>"))));
    EXPECT_EQ(EvaluateActivationRules(), 4u);
    EXPECT_STREQ(GetActivationRuleMessage(), "Earlier message\n\n");

    // A non-empty message replaces the slot, again with two newlines appended.
    write_text("package.xml", package_xml(rules(rule("index=\"1\"", "Later", "<AND><RebootRequiredRule/></AND>"))));
    EXPECT_EQ(EvaluateActivationRules(), 4u);
    EXPECT_STREQ(GetActivationRuleMessage(), "Later\n\n");
}

TEST(ActivationRuleEntryTest, MissingDocumentsGiveZero)
{
    TempWorkDir dir;
    // Each of the three failures below must leave this value untouched.
    const std::string before = message_slot();
    EXPECT_EQ(EvaluateActivationRules(), 0u); // neither file
    write_text("package.xml", package_xml(rules(rule("index=\"1\"", "m", "<AND><RebootRequiredRule/></AND>"))));
    EXPECT_EQ(EvaluateActivationRules(), 0u); // no validation.xml
    // A folder named validation.xml makes the open fail even though the name exists, which differs
    // from the file being absent.
    std::filesystem::create_directory("validation.xml");
    EXPECT_EQ(EvaluateActivationRules(), 0u); // a folder in its place
    EXPECT_EQ(message_slot(), before);
}

TEST(ActivationRuleEntryTest, ReadsUtf16PackageDescriptionsWithLatin1Text)
{
    TempWorkDir dir;
    // The package is stored as UTF-16 and the message holds single non-ASCII bytes. The expected
    // slot text is UTF-8, where each of those letters takes two bytes.
    ruletest::write_utf16("package.xml", package_xml(rules(rule("index=\"1\"", "Red\xE9marrez le syst\xE8me",
                                                                "<AND><RebootRequiredRule/></AND>"))));
    write_text("validation.xml", validation_xml(kBiosDevice));
    EXPECT_EQ(EvaluateActivationRules(), 4u);
    EXPECT_STREQ(GetActivationRuleMessage(), "Red\xC3\xA9marrez le syst\xC3\xA8me\n\n");
}

TEST(ActivationRuleEngineTest, BuilderReportsUnreadableInput)
{
    TempWorkDir dir; // the builder opens its diagnostic log in the working folder
    const std::string devices = validation_xml(kBiosDevice);
    // The smallest accepted rule set: one Rule whose only condition is an empty AND.
    const std::string good = rules(rule("index=\"1\"", "m", "<AND/>"));
    struct Case {
        const char* name;
        std::string rules;
        std::string devices;
        // 0 on success, kActivationRuleUnreadableInput for every failure listed below.
        uint32_t code;
    } cases[] = {
        {"good", good, devices, 0},
        {"device text not XML", good, "not xml", kActivationRuleUnreadableInput},
        {"no devices", good, validation_xml(""), kActivationRuleUnreadableInput},
        {"rules text not XML", "<ActivationRules>", devices, kActivationRuleUnreadableInput},
        {"rules under another root", "<Rules>" + rule("", "m", "<AND/>") + "</Rules>", devices,
         kActivationRuleUnreadableInput},
        {"no Rule", rules("<AND/>"), devices, kActivationRuleUnreadableInput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<IQRTActivationRuleEngine> engine;
        // The builder parses both texts and hands out an engine only on success. On failure the
        // pointer stays null, which the next line checks.
        EXPECT_EQ(QRTActivationRuleEngineBuilder::CreateActivationRuleEngine(c.rules, c.devices, engine), c.code);
        EXPECT_EQ(engine != nullptr, c.code == 0);
    }
}

TEST(ActivationRuleEngineTest, SortsRulesAndReadsDeviceFields)
{
    TempWorkDir dir;
    QRTImplActivationRuleEngine engine;
    // The first device is PCI because it has vendor, device and sub IDs. Its componentID attribute
    // is present but not taken. Only its first Application and that Application's first Package
    // are read.
    const std::string devices = validation_xml(
        "<Device vendorID=\"0x8086\" subVendorID=\"0x1028\" deviceID=\"0x1572\" subDeviceID=\"0x1F99\" enum=\"4\" "
        "componentID=\"ignored\"><Application componentType=\"FRMW\" version=\"1.0\"><Package version=\"1.1\"/>"
        "<Package version=\"9\"/></Application><Application componentType=\"X\" version=\"2\"/></Device>" +
        kBiosDevice);
    // The indexes are 30, -1, 7 and "x", with a non-Rule <Other/> child between them. "x" is read
    // as index 0 and <Other/> is skipped.
    const std::string text = rules(rule("index=\"30\"", "c", "<AND/>") + "<Other/>" + rule("index=\"-1\"", "a", "") +
                                   rule("index=\"7\"", "b", "<OR/>") + rule("index=\"x\"", "z", "<AND/>"));
    // Initialize returns 0 on success, like the builder's code.
    ASSERT_EQ(engine.Initialize(text, devices), 0u);

    std::string order;
    for (const auto& r : engine.Rules())
        order += r->Message();
    // Sorted ascending by index: -1 (a), 0 (z), 7 (b), 30 (c).
    EXPECT_EQ(order, "azbc");

    ASSERT_NE(engine.InputDataSet(), nullptr);
    // Two devices, kept in document order.
    ASSERT_EQ(engine.InputDataSet()->size(), 2u);
    const DeviceComponentDetails& nic = (*engine.InputDataSet())[0];
    EXPECT_TRUE(nic.isPCI);
    EXPECT_EQ(nic.vendorID, "0x8086");
    EXPECT_EQ(nic.subVendorID, "0x1028");
    EXPECT_EQ(nic.deviceID, "0x1572");
    EXPECT_EQ(nic.subDeviceID, "0x1F99");
    EXPECT_EQ(nic.enumValue, "4");
    // Empty although the element carries componentID="ignored", since a PCI device is read by its
    // PCI IDs.
    EXPECT_EQ(nic.componentID, "");
    EXPECT_EQ(nic.componentType, "FRMW");
    EXPECT_EQ(nic.version, "1.0");
    // Taken from the first Package (1.1); the second Package (9) and the second Application are
    // not read.
    EXPECT_EQ(nic.packageVersion, "1.1");
    const DeviceComponentDetails& bios = (*engine.InputDataSet())[1];
    EXPECT_FALSE(bios.isPCI);
    EXPECT_EQ(bios.componentID, "101");
    // The fourth argument of component_device ends up as the package version.
    EXPECT_EQ(bios.packageVersion, "2.4.0");

    // Index -1 holds nothing (no child), index 0 ("x") is an empty AND and holds.
    std::unique_ptr<IQRTActivationRuleResult> result;
    // The result comes from the first rule in sorted order that holds, which is "z". Its empty AND
    // names no requirement, so all three flags are false.
    ASSERT_TRUE(engine.Evaluate(result));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetMessage(), "z");
    EXPECT_FALSE(result->IsRebootRequired());
    EXPECT_FALSE(result->IsPowerCycleRequired());
    EXPECT_FALSE(result->IsBMCResetRequired());
}

TEST(ActivationRuleEngineTest, ResultFlagsFollowTheRequirement)
{
    struct Case {
        int32_t requirement;
        bool powerCycle, reboot, reset;
    } cases[] = {{0, false, false, false}, {1, true, false, false},  {2, false, true, false},
                 {3, false, false, true},  {4, false, false, false}, {-1, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requirement);
        QRTImplActivationRuleResult result("m", c.requirement);
        EXPECT_EQ(result.GetMessage(), "m");
        EXPECT_EQ(result.IsPowerCycleRequired(), c.powerCycle);
        EXPECT_EQ(result.IsRebootRequired(), c.reboot);
        EXPECT_EQ(result.IsBMCResetRequired(), c.reset);
    }
}
