/*
 * Tests the installer configuration reader, which builds an InstallerConfiguration from PIEConfig
 * XML. read_installer_configuration reads PIEConfig.xml from a directory, and
 * parse_installer_configuration parses text, giving no value and setting err on failure. Element
 * values come from the most recent non-whitespace character data; Plugin records are collected,
 * sorted into inventory or execution by description, and applied only when Plugins ends, and
 * features are chosen by name. Leading and embedded UTF-8 byte order marks are removed before a
 * second parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "document_test_support.h"
#include "qr_pieconfig_evaluator/pieconfig_reader.h"

using doctest::TempDir;

namespace
{

const std::string kSample = R"(<?xml version="1.0" encoding="UTF-8"?>
<PIEConfig SchemaVersion="1.0">
  <Info><Name>ignored</Name></Info>
  <Runtime>
    <OperatingSystem>Linux</OperatingSystem>
    <CopyRequired>0</CopyRequired>
    <RebootRequired>1</RebootRequired>
    <RedfishRollbackRequired>1</RedfishRollbackRequired>
    <Plugins>
      <Plugin type="0" description="Inventory" timeout="600">
        <Startfile>plugin</Startfile>
        <CliToStdout><Command>plugin -i</Command></CliToStdout>
        <CliToFile><Command>plugin -i -o inv.xml</Command><Output>inv.xml</Output></CliToFile>
        <Modules><Module>plugin</Module><Module>libx.so</Module></Modules>
        <Messages><Message id="0">Inventory complete</Message><Message id="4294967295">Max</Message></Messages>
      </Plugin>
      <Plugin type="1" description="Execution" timeout="9900">
        <Startfile>plugin</Startfile>
        <CliToStdout><Command>plugin -u</Command></CliToStdout>
        <CliforceToStdout><Command>plugin -u -f</Command></CliforceToStdout>
        <CliToFile><Command>plugin -u -o update.xml</Command><Output>update.xml</Output></CliToFile>
        <CliforceToFile><Command>plugin -u -f -o update.xml</Command><Output>update.xml</Output></CliforceToFile>
      </Plugin>
    </Plugins>
    <FeatureSet>
      <Feature name="SelectiveUpdate"><commandLine value="-s" valueSeperator=","/></Feature>
      <Feature name="InstallPath"><commandLine value="-p"/><commandLine value="--path" valueSeperator="="/></Feature>
      <Feature name="Unknown"><commandLine value="-u"/></Feature>
    </FeatureSet>
  </Runtime>
</PIEConfig>)";

// A failed parse is reported as a non-fatal test failure with err, and a default configuration is
// returned so the caller's checks still run.
InstallerConfiguration parse_ok(const std::string& text)
{
    std::string err;
    auto config = parse_installer_configuration(text, &err);
    EXPECT_TRUE(config.has_value()) << err;
    return config.value_or(InstallerConfiguration{});
}

std::string with_plugin(const std::string& plugins)
{
    return "<PIEConfig><Runtime><Plugins>" + plugins + "</Plugins></Runtime></PIEConfig>";
}

} // namespace

// The last commandLine of InstallPath wins ("--path" with "="), the Unknown feature is dropped,
// and features that are absent stay default.
TEST(DocumentsPieConfig, Sample)
{
    TempDir dir;
    dir.write("PIEConfig.xml", kSample);
    std::string err;
    auto config = read_installer_configuration(dir.path(), &err);
    ASSERT_TRUE(config.has_value()) << err;
    EXPECT_EQ(config->OperatingSystem, "Linux");
    EXPECT_FALSE(config->CopyRequired);
    EXPECT_TRUE(config->RebootRequired);
    EXPECT_TRUE(config->RedfishRollbackRequired);

    const PluginConfig& inv = config->inventory_plugin;
    EXPECT_EQ(inv.type, 0u);
    EXPECT_EQ(inv.timeout, 600u);
    EXPECT_EQ(inv.Startfile, "plugin");
    EXPECT_EQ(inv.CliToStdout, "plugin -i");
    EXPECT_EQ(inv.CliToFile, (CommandWithOutput{"plugin -i -o inv.xml", "inv.xml"}));
    EXPECT_EQ(inv.modules, (std::vector<std::string>{"plugin", "libx.so"}));
    ASSERT_EQ(inv.messages.size(), 2u);
    EXPECT_EQ(inv.messages[0], (std::pair<uint32_t, std::string>{0, "Inventory complete"}));
    // The id 4294967295 is the largest 32-bit unsigned value, and it is accepted.
    EXPECT_EQ(inv.messages[1].first, 4294967295u);

    const PluginConfig& exe = config->execution_plugin;
    EXPECT_EQ(exe.type, 1u);
    EXPECT_EQ(exe.description, "Execution");
    EXPECT_EQ(exe.timeout, 9900u);
    EXPECT_EQ(exe.CliforceToStdout, "plugin -u -f");
    EXPECT_EQ(exe.CliToFile.Output, "update.xml");
    EXPECT_EQ(exe.CliforceToFile, (CommandWithOutput{"plugin -u -f -o update.xml", "update.xml"}));

    EXPECT_EQ(config->selective_update, (FeatureConfig{"SelectiveUpdate", "-s", ","}));
    EXPECT_EQ(config->install_path, (FeatureConfig{"InstallPath", "--path", "="}));
    EXPECT_EQ(config->extract_drivers, FeatureConfig{});
    EXPECT_EQ(config->disable_force_update, FeatureConfig{});
}

TEST(DocumentsPieConfig, TextAndNestingRules)
{
    // A CliToFile with a Command but no Output leaves CliToFile empty.
    InstallerConfiguration c = parse_ok(with_plugin("<Plugin description='Execution'><CliToFile><Command>run</Command>"
                                                    "</CliToFile></Plugin>"));
    EXPECT_EQ(c.execution_plugin.CliToFile, CommandWithOutput{});

    // An element without character data takes the most recent text: the empty
    // Output gets the command text.
    c = parse_ok(with_plugin("<Plugin description='Execution'><CliToFile><Command>run -o x</Command><Output/>"
                             "</CliToFile></Plugin>"));
    EXPECT_EQ(c.execution_plugin.CliToFile, (CommandWithOutput{"run -o x", "run -o x"}));

    // Whitespace-only data does not replace the current text either.
    c = parse_ok(with_plugin("<Plugin description='Execution'><Startfile>plugin</Startfile>"
                             "<CliToStdout><Command> \n\t </Command></CliToStdout></Plugin>"));
    EXPECT_EQ(c.execution_plugin.CliToStdout, "plugin");

    // Two plugins other than Inventory: the later one wins; non-numeric numbers give 0.
    c = parse_ok(with_plugin("<Plugin type='1' description='A' timeout='10'/><Plugin type='x' description='B' "
                             "timeout='ten'/>"));
    // The later Plugin replaces the whole execution record, and its non-numeric type and timeout
    // give 0.
    EXPECT_EQ(c.execution_plugin.description, "B");
    EXPECT_EQ(c.execution_plugin.timeout, 0u);
    EXPECT_EQ(c.execution_plugin.type, 0u);

    // Plugins take effect when Plugins ends; texts are not trimmed; CDATA is ignored.
    c = parse_ok("<PIEConfig><Plugin description='Inventory'><Startfile> p </Startfile></Plugin>"
                 "<OperatingSystem><![CDATA[cdata]]></OperatingSystem></PIEConfig>");
    // The Plugin outside Plugins never applies. Its untrimmed Startfile text " p " is still
    // current when OperatingSystem ends, since the CDATA there does not count as text.
    EXPECT_EQ(c.inventory_plugin, PluginConfig{});
    EXPECT_EQ(c.OperatingSystem, " p ");

    // Flags change only for the exact texts.
    c = parse_ok("<PIEConfig><CopyRequired>false</CopyRequired><RebootRequired>true</RebootRequired>"
                 "<RedfishRollbackRequired> 1 </RedfishRollbackRequired></PIEConfig>");
    // CopyRequired keeps its default true because only "0" clears it, and the other two stay false
    // because only the exact "1" sets them.
    EXPECT_TRUE(c.CopyRequired);
    EXPECT_FALSE(c.RebootRequired);
    EXPECT_FALSE(c.RedfishRollbackRequired);

    // A message without id gets 0.
    c = parse_ok(
        with_plugin("<Plugin description='Inventory'><Message id='5'>a</Message><Message>b</Message></Plugin>"));
    ASSERT_EQ(c.inventory_plugin.messages.size(), 2u);
    EXPECT_EQ(c.inventory_plugin.messages[1], (std::pair<uint32_t, std::string>{0, "b"}));
}

// Covers a byte order mark at the start, two marks, and a mark between the declaration and the
// root. Each must parse to the same configuration as the plain sample.
TEST(DocumentsPieConfig, ByteOrderMarksAreRemovedOnTheSecondPass)
{
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"leading mark", bom + kSample},
        {"two leading marks", bom + bom + kSample},
        {"mark before the root", "<?xml version=\"1.0\"?>" + bom + kSample.substr(kSample.find("<PIEConfig"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerConfiguration config = parse_ok(c.text);
        // The second pass handles every item like the first, the flags and
        // the InstallPath feature included.
        EXPECT_EQ(config, parse_ok(kSample));
    }
}

// A missing PIEConfig.xml gives the operating system's message, and an unclosed Runtime gives the
// parser's mismatch message. UTF-16 text, two roots and empty text are all rejected.
TEST(DocumentsPieConfig, Errors)
{
    TempDir dir;
    std::string err;
    EXPECT_FALSE(read_installer_configuration(dir.path(), &err).has_value());
    EXPECT_EQ(err, "No such file or directory");

    dir.write("PIEConfig.xml", "<PIEConfig><Runtime><CopyRequired>0</CopyRequired></PIEConfig>");
    EXPECT_FALSE(read_installer_configuration(dir.path(), &err).has_value());
    EXPECT_NE(err.find("Opening and ending tag mismatch: Runtime"), std::string::npos) << err;

    // err is not checked after the UTF-16 call; the next call overwrites it with the extra-content
    // message for the second root.
    EXPECT_FALSE(parse_installer_configuration(doctest::utf16("<PIEConfig/>"), &err).has_value());
    EXPECT_FALSE(parse_installer_configuration("<PIEConfig/><PIEConfig/>", &err).has_value());
    EXPECT_EQ(err, "Extra content at the end of the document (line 1)");
    EXPECT_FALSE(parse_installer_configuration("", &err).has_value());
}
