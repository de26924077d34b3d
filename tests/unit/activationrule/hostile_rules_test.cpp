// Rule documents built to hurt: deep nesting, very many rules, unknown
// elements, missing attributes, entity tricks. None may crash, leak or hang.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "activationrule/QRTActivationRuleEngineBuilder.h"
#include "activationrule/QRTImplActivationRuleEngine.h"
#include "activationrule/QRTRuleElementFactory.h"
#include "rule_test_support.h"

using ruletest::component_device;
using ruletest::validation_xml;
using testsupport::TempWorkDir;

namespace
{

// The device document every run() uses unless a case passes its own, built once from a single BIOS
// component with id 101.
const std::string kDevices = validation_xml(component_device("101", "BIOS", "2.3.4", "2.4.0"));

// Concatenates count copies and reserves the final size first, since counts reach ten thousand.
std::string repeat(const std::string& text, int count)
{
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// One Rule whose condition is count nested NOT elements around leaf.
std::string nested_nots(int count, const std::string& leaf)
{
    return "<ActivationRules><Rule index=\"1\">" + repeat("<NOT>", count) + leaf + repeat("</NOT>", count) +
           "</Rule></ActivationRules>";
}

// The builder's return code, whether evaluation held, and the requirement: 2 reboot, 1 power
// cycle, 3 BMC reset, 0 none, left at -1 when nothing held or no engine was built.
struct Outcome {
    uint32_t code;
    bool holds = false;
    int32_t requirement = -1;
};

Outcome run(const std::string& rules, const std::string& devices = kDevices)
{
    std::unique_ptr<IQRTActivationRuleEngine> engine;
    // The code is kept even when no engine comes back; holds and requirement then stay at their
    // defaults.
    Outcome out{QRTActivationRuleEngineBuilder::CreateActivationRuleEngine(rules, devices, engine)};
    if (engine) {
        std::unique_ptr<IQRTActivationRuleResult> result;
        out.holds = engine->Evaluate(result);
        // Reboot is tested first, then power cycle, then BMC reset, so a result that carries
        // several flags reports the first of these.
        if (out.holds)
            out.requirement = result->IsRebootRequired()       ? 2
                              : result->IsPowerCycleRequired() ? 1
                              : result->IsBMCResetRequired()   ? 3
                                                               : 0;
    }
    return out;
}

} // namespace

TEST(HostileRulesTest, DeepNestingIsRefusedWithoutDeepRecursion)
{
    // Each test runs in a fresh temporary current directory, so anything written to relative paths
    // goes away with it.
    TempWorkDir dir;
    // The Rule is level 1, so 62 NOTs put the leaf at the deepest accepted level.
    Outcome deepest = run(nested_nots(kMaxRuleElementDepth - 2, "<RebootRequiredRule/>"));
    EXPECT_EQ(deepest.code, 0u);
    EXPECT_TRUE(deepest.holds); // an even number of NOTs
    // Requirement 2 is the reboot code that run() reports.
    EXPECT_EQ(deepest.requirement, 2);

    // One level more: the whole rule set is refused, as libxml2 refuses documents nested beyond 256.
    EXPECT_EQ(run(nested_nots(kMaxRuleElementDepth - 1, "<RebootRequiredRule/>")).code, kActivationRuleUnreadableInput);
    // Depths of 200 and 10000 get the same refusal as one level past the limit.
    EXPECT_EQ(run(nested_nots(200, "<OSRule/>")).code, kActivationRuleUnreadableInput);
    EXPECT_EQ(run(nested_nots(10000, "<OSRule/>")).code, kActivationRuleUnreadableInput);

    // Directly through the tree builder as well.
    std::unique_ptr<IQRTRuleElement> slot;
    // A hundred NOTs passed straight to the builder exceed the depth limit, so it reports failure.
    EXPECT_FALSE(BuildRuleElementTree(repeat("<NOT>", 100) + repeat("</NOT>", 100), nullptr, slot));
    // A refused tree leaves the slot empty.
    EXPECT_EQ(slot, nullptr);
    // Sixty-four levels are accepted: the same depth the leaf reaches under the Rule and its 62
    // NOTs.
    EXPECT_TRUE(BuildRuleElementTree(repeat("<NOT>", 64) + repeat("</NOT>", 64), nullptr, slot));
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->Evaluate()); // the childless innermost NOT is false, 63 negations above it

    // Unknown elements are not built, so nesting below them costs nothing and counts for nothing.
    Outcome unknown = run("<ActivationRules><Rule index=\"1\"><OR>" + repeat("<X>", 200) + repeat("</X>", 200) +
                          "</OR></Rule></ActivationRules>");
    // The dropped X chain leaves OR without children, which is false, so the rules read fine yet
    // no rule holds.
    EXPECT_EQ(unknown.code, 0u);
    EXPECT_FALSE(unknown.holds);
}

TEST(HostileRulesTest, HundredThousandRulesAreBuiltSortedAndEvaluated)
{
    TempWorkDir dir;
    constexpr int kRules = 100000;
    std::string text = "<ActivationRules>";
    // About 80 bytes per rule is close to the length of one rule's text, so the string does not
    // regrow rule by rule.
    text.reserve(static_cast<size_t>(kRules) * 80);
    // Written in descending index order; only the rule of index 0 holds.
    for (int i = kRules - 1; i >= 0; --i)
        text += "<Rule index=\"" + std::to_string(i) + "\"><Message text=\"rule " + std::to_string(i) + "\"/>" +
                (i == 0 ? "<BMCResetRequiredRule/>" : "<OSRule/>") + "</Rule>";
    text += "</ActivationRules>";

    QRTImplActivationRuleEngine engine;
    ASSERT_EQ(engine.Initialize(text, kDevices), 0u);
    ASSERT_EQ(engine.Rules().size(), static_cast<size_t>(kRules));
    // Rules() must be in ascending index order, although the text lists the indices in descending
    // order.
    for (size_t i = 0; i < engine.Rules().size(); ++i)
        ASSERT_EQ(engine.Rules()[i]->Index(), static_cast<int32_t>(i));
    std::unique_ptr<IQRTActivationRuleResult> result;
    // Every other rule has only a false OSRule, so rule 0 is the one that holds and supplies the
    // message and the BMC reset flag.
    ASSERT_TRUE(engine.Evaluate(result));
    EXPECT_EQ(result->GetMessage(), "rule 0");
    EXPECT_TRUE(result->IsBMCResetRequired());
}

TEST(HostileRulesTest, UnknownElementsAndMissingAttributesAreHarmless)
{
    TempWorkDir dir;
    // Each case holds a trace label, the rule text, the expected builder code and whether
    // evaluation holds.
    struct Case {
        const char* name;
        std::string rules;
        uint32_t code;
        bool holds;
    } cases[] = {
        {"bare elements",
         "<ActivationRules><Rule><AND><ComponentRule/><ComparisonRule/><Device/><Message/>"
         "<ComponentType/></AND></Rule></ActivationRules>",
         0, false},
        {"VersionRule without version leaves AND empty",
         "<ActivationRules><Rule><AND><VersionRule/></AND></Rule></ActivationRules>", 0, true},
        {"unknown names everywhere", "<ActivationRules><Foo/><Rule><Bar><AND/></Bar></Rule><Baz/></ActivationRules>", 0,
         false},
        {"element names differing in case",
         "<ActivationRules><rule><AND/></rule><Rule><and/></Rule>"
         "</ActivationRules>",
         0, false},
        {"attributes with markup characters",
         "<ActivationRules><Rule index=\"&lt;1&gt;\" name=\"&amp;&quot;\"><Message text=\"a&#10;b\"/>"
         "<AND/></Rule></ActivationRules>",
         0, true},
        {"namespaced elements", "<ActivationRules xmlns:x=\"urn:x\"><x:Rule><x:AND/></x:Rule></ActivationRules>",
         kActivationRuleUnreadableInput, false},
        {"Rule only nested, not a direct child",
         "<ActivationRules><Group><Rule><AND/></Rule></Group></ActivationRules>", kActivationRuleUnreadableInput,
         false},
        {"undefined entity", "<ActivationRules><Rule><Message text=\"&nope;\"/><AND/></Rule></ActivationRules>",
         kActivationRuleUnreadableInput, false},
        {"text and CDATA only", "<ActivationRules><Rule>text<![CDATA[<AND/>]]></Rule></ActivationRules>", 0, false},
    };
    // Per these cases, lower-case and unknown element names build nothing, so no rule holds, while
    // a namespace prefix, a Rule not directly under the root or an undefined entity makes the
    // whole document unreadable; a VersionRule without a version is dropped, and the empty AND
    // left behind holds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = run(c.rules);
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.holds, c.holds);
    }
}

TEST(HostileRulesTest, EntityTricksInTheValidationDocumentFailSafely)
{
    TempWorkDir dir;
    // The file lies in the temporary working directory, so the relative SYSTEM path in the entity
    // names a file that exists.
    ruletest::write_text("secret.txt", "SECRET");
    // The rule names componentID SECRET, so it could match only if the file's content reached the
    // device list.
    const std::string rules = "<ActivationRules><Rule><ComponentRule version=\"1\"><Device componentID=\"SECRET\"/>"
                              "<ComponentType value=\"BIOS\"/></ComponentRule></Rule></ActivationRules>";
    // An external entity is never loaded: referenced in an attribute it makes the document unreadable.
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE SVMValidation [<!ENTITY x SYSTEM \"secret.txt\">]>"
        "<SVMValidation><Device componentID=\"&x;\"><Application componentType=\"BIOS\" version=\"1\"/>"
        "</Device></SVMValidation>";
    EXPECT_EQ(run(rules, external).code, kActivationRuleUnreadableInput);

    // Exponential expansion ("billion laughs") is stopped by the parser.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE SVMValidation [<!ENTITY l0 \"lol\">";
    // Each entity repeats the previous one ten times, so l30 would expand to 10^30 copies of lol.
    for (int i = 1; i <= 30; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    laughs += "]><SVMValidation><Device componentID=\"&l30;\"><Application componentType=\"BIOS\" version=\"1\"/>"
              "</Device></SVMValidation>";
    // The expansion gets the same unreadable-input code as the external entity.
    EXPECT_EQ(run(rules, laughs).code, kActivationRuleUnreadableInput);
}
