// The inventory and update runs over small script plugins, and the pieces
// they are made of: time-limit choice, redirect cut, install path, files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "document_test_support.h"
#include "plugin_folder.h"
#include "qr_action_invoker/qr_cmd_execute/exec_command.h"
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_action_invoker/qr_cmd_execute/run_output.h"

namespace
{

using runnertest::PluginFolder;

// Settings for the generated PIEConfig.xml: the inventory and update commands, the file each file
// command leaves, per-plugin timeouts in seconds and an optional InstallPath command line. The
// commands call the "inv" and "upd" scripts the tests write.
struct Plugins {
    std::string inv_stdout = "inv -p";
    std::string inv_file = "inv -i > inv.xml";
    std::string inv_output = "inv.xml";
    uint64_t inv_timeout = 30;
    std::string upd_stdout = "upd -p";
    std::string upd_file = "upd -u > update.xml";
    std::string upd_force = "upd -u -f > update.xml";
    uint64_t upd_timeout = 30;
    std::string install_path = ""; // InstallPath feature value; "" for none
};

// Builds the PIEConfig text with the inventory plugin as type 0 and the execution plugin as type
// 1. Values are pasted in unescaped, so callers pass file commands through xml_text first, and the
// update output is always update.xml.
std::string pieconfig(const Plugins& p)
{
    std::string features;
    // The FeatureSet is left out when no install path is set, which is the case that expects
    // "InstallPath tag is not found".
    if (!p.install_path.empty())
        features = "<FeatureSet><Feature name=\"InstallPath\"><commandLine value=\"" + p.install_path +
                   "\"/></Feature></FeatureSet>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PIEConfig><Runtime><Plugins>"
           "<Plugin type=\"0\" description=\"Inventory\" timeout=\"" +
           std::to_string(p.inv_timeout) + "\"><CliToStdout><Command>" + p.inv_stdout +
           "</Command></CliToStdout><CliToFile><Command>" + p.inv_file + "</Command><Output>" + p.inv_output +
           "</Output></CliToFile></Plugin>"
           "<Plugin type=\"1\" description=\"Execution\" timeout=\"" +
           std::to_string(p.upd_timeout) + "\"><CliToStdout><Command>" + p.upd_stdout +
           "</Command></CliToStdout><CliToFile><Command>" + p.upd_file +
           "</Command><Output>update.xml</Output></CliToFile><CliforceToFile><Command>" + p.upd_force +
           "</Command><Output>update.xml</Output></CliforceToFile></Plugin></Plugins>" + features +
           "</Runtime></PIEConfig>";
}

// PIEConfig escapes ">" as the documents do.
std::string xml_text(std::string s)
{
    // After a replacement the search resumes at the inserted "&gt;", which holds no ">", so the
    // loop ends; "a > b >> c" becomes "a &gt; b &gt;&gt; c".
    for (size_t at = s.find('>'); at != std::string::npos; at = s.find('>', at))
        s.replace(at, 1, "&gt;");
    return s;
}

// Takes the settings by value so that escaping the three file commands leaves the caller's copy
// untouched; stdout commands and the install path are written as given.
void write_config(const PluginFolder& f, Plugins p)
{
    p.inv_file = xml_text(p.inv_file);
    p.upd_file = xml_text(p.upd_file);
    p.upd_force = xml_text(p.upd_force);
    f.write("PIEConfig.xml", pieconfig(p));
}

void write_package(const PluginFolder& f, const std::string& component_type)
{
    // package.xml is stored as UTF-16 to match its declared encoding. The component type decides,
    // for example, whether exit code 1 counts as a partial failure (DRVR).
    f.write("package.xml", doctest::utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><SoftwareComponent>"
                                          "<ComponentType value=\"" +
                                          component_type + "\"/></SoftwareComponent>"));
}

// Prologue shared by the inventory documents the scripts print and the expected sp_inv.xml texts.
const std::string kInventoryHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SVMInventory lang=\"en\">";

// Sources stand in for the host. The SMBIOS refresh writes a fixed smbios_inv.xml only when
// smbios_ok is set and reports that flag, and the OS is read from a fake RHEL 8.6 tree under the
// folder on x86_64.
InventorySources test_sources(const PluginFolder& f, bool smbios_ok = true)
{
    InventorySources s;
    s.refresh_smbios = [smbios_ok] {
        if (smbios_ok)
            util::write_file("smbios_inv.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory "
                                               "BiosVersion= \"2.1.3\" SystemId= \"0x04AB\" ></SMBIOSInventory>\n");
        return smbios_ok;
    };
    s.os_root = f.path() + "/root";
    std::filesystem::create_directories(s.os_root + "/etc");
    util::write_file(s.os_root + "/etc/os-release", "ID=rhel\nVERSION_ID=8.6\n");
    s.machine = "x86_64";
    return s;
}

// This is what run_inventory adds from test_sources: the rhel ID maps to its full name, 8.6 is
// padded to 8.6.0 and x86_64 is 64-bit.
const std::string kOsEntry =
    "<OperatingSystem osVendor=\"Red Hat Enterprise Linux\" osArch=\"64-bit\" osMajorVersion=\"8.6.0\"/>";
// Expected BIOS device; its version carries BiosVersion from smbios_inv.xml, "2.1.3", or "" when
// the SMBIOS refresh fails.
std::string bios_entry(const std::string& version)
{
    return "<Device componentID=\"159\" display=\"BIOS\"><Display>\"BIOS\"</Display><Application "
           "componentType=\"BIOS\" version=\"" +
           version + "\" display=\"BIOS\" impactsTPMmeasurements=\"TRUE\" /></Device>";
}

// The CLI timeout wins only when it is given and strictly larger than the configured one. An equal
// value keeps the configured limit and is logged as "less than", and the message names inv or
// update according to the inventory flag.
TEST(PluginRunsTest, TimeLimitChoice)
{
    PluginFolder folder;
    struct Case {
        bool given;
        uint64_t cli, configured;
        bool inventory;
        uint64_t limit;
        std::string log; // "" for none
    };
    const Case cases[] = {
        {false, 900, 600, true, 600, ""},
        {true, 900, 600, true, 900,
         "Cli configured inv timeout is greater than KIT inv timeout, thus override with cli inv timeout 900"},
        {true, 600, 600, true, 600,
         "Cli configured inv timeout is less than KIT inv timeout, thus ignore cli inv timeout and consider KIT inv "
         "timeout 600"},
        {true, 300, 600, false, 600,
         "Cli configured update timeout is less than KIT update timeout, thus ignore cli update timeout and consider "
         "KIT update timeout 600"},
        {true, 901, 900, false, 901,
         "Cli configured update timeout is greater than KIT update timeout, thus override with cli update timeout 901"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        CommandContext ctx;
        ctx.cli_timeout_given = c.given;
        ctx.cli_timeout = c.cli;
        EXPECT_EQ(choose_time_limit(ctx, c.configured, c.inventory), c.limit);
        // The one case with no expected message is the one where no CLI timeout was given.
        if (!c.log.empty()) {
            EXPECT_TRUE(folder.log().has_entry(c.log));
        }
    }
    // Matching first and last positions show that the "greater" inventory message, logged by the
    // second case, was written exactly once.
    EXPECT_EQ(folder.log().debug_log().find("Cli configured inv timeout is greater") ==
                  folder.log().debug_log().rfind("Cli configured inv timeout is greater"),
              true);
}

TEST(PluginRunsTest, RedirectCut)
{
    // Tokens are tried in their stored order, and the command is cut before the first one found,
    // keeping the space ahead of it.
    const std::vector<std::string> tokens = CommandContext{}.redirect_tokens;
    struct Case {
        std::string command, cut;
        bool redirected;
    };
    const Case cases[] = {
        {"plugin -i > inv.xml", "plugin -i ", true},
        {"plugin -i | tee x > inv.xml", "plugin -i | tee x ", true}, // ">" is tried before "|"
        {"plugin -i | tee x", "plugin -i ", true},
        {"plugin -i >> inv.xml", "plugin -i ", true},
        {"plugin -i -o inv.xml", "plugin -i -o inv.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A command with no token comes back whole, with redirected false.
        const RedirectCut r = truncate_redirect(c.command, tokens);
        EXPECT_EQ(r.command, c.cut);
        EXPECT_EQ(r.redirected, c.redirected);
    }
}

// $PATH$ and $INSTALLDIR$ in the InstallPath value are replaced by the given folder, here
// /opt/app. Component types other than APAC, a missing config or feature, and values the marker
// parsing rejects, such as "-p $PATH" or "-p $$", fail with a logged reason.
TEST(PluginRunsTest, InstallPathCommand)
{
    struct Case {
        const char* type;
        std::string value; // "-" writes no PIEConfig.xml, "" no InstallPath feature
        bool failed;
        std::string result_or_log;
    };
    const Case cases[] = {
        {"APAC", "--prefix=$PATH$/bin", false, "--prefix=/opt/app/bin"},
        {"APAC", "-p $INSTALLDIR$", false, "-p /opt/app"},
        {"DRVR", "-p $PATH$", true, "Install Path option is supported only in application KIT."},
        {"APAC", "-", true, "Parsing PIEConfig.xml failed!!! "},
        {"APAC", "", true, "InstallPath tag is not found in PIEConfig.xml!!!"},
        {"APAC", "$PATH$ -x", true, "Installpath not able to find $PATH!!!"},
        {"APAC", "-p $PATH", true, "Installpath not able to find PATH$!!!"},
        {"APAC", "-p $$", true, "Installpath not able to find PATH$!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        PluginFolder folder;
        // "-" leaves PIEConfig.xml unwritten, so parsing fails.
        if (c.value != "-") {
            Plugins p;
            p.install_path = c.value;
            write_config(folder, p);
        }
        const InstallPathCommand r = form_application_install_path(c.type, "/opt/app");
        EXPECT_EQ(r.failed, c.failed);
        // The begin entry is expected on every path, failures included.
        EXPECT_TRUE(folder.log().has_entry("form_application_install_path - begin ()."));
        if (c.failed) {
            // Failure reasons are matched as substrings of the whole debug log because entries
            // such as the parse failure carry trailing text.
            EXPECT_NE(folder.log().debug_log().find(c.result_or_log), std::string::npos);
        } else {
            EXPECT_EQ(r.command, c.result_or_log);
            EXPECT_TRUE(folder.log().has({"Parsing PIEConfig.xml Success", "Appln Installpath : [" + r.command + "]"}));
        }
    }
}

TEST(PluginRunsTest, OutputFileAndFragments)
{
    PluginFolder folder;
    // write_output_file writes relative to the current folder and logs both the file name and the
    // text.
    write_output_file("<doc/>", "Output.xml");
    EXPECT_EQ(folder.read("Output.xml"), "<doc/>");
    EXPECT_TRUE(folder.log().has({"The Output file is: Output.xml", "The message string is: <doc/>"}));
    write_output_file("x", "no/such/folder/file.xml"); // silently nothing
    EXPECT_FALSE(folder.log().has_entry("The Output file is: no/such/folder/file.xml"));

    // The fragment goes into sp_inv.xml, not inv.xml, and the expected text has it before both
    // closing tags, including the one inside the comment.
    folder.write("inv.xml", "<SVMInventory></SVMInventory><!--</SVMInventory>-->");
    EXPECT_TRUE(insert_inventory_fragment("<A/>", "inv.xml"));
    EXPECT_EQ(folder.read("sp_inv.xml"), "<SVMInventory><A/></SVMInventory><!--<A/></SVMInventory>-->");
    // A source that cannot be read gives false.
    EXPECT_FALSE(insert_inventory_fragment("<A/>", "missing.xml"));
}

// One inventory run: the script body, a pass-through argument and the package's component type,
// with the return code, failure flag, output file, sp_inv.xml text and log entries the run must
// give.
struct InventoryCase {
    const char* name;
    std::string plugin;       // body of the "inv" script
    std::string pass_through; // "" for the file command
    std::string component_type = "FRMW";
    // Expected:
    uint32_t ret_code;
    // failed is the run result's own flag, separate from ret_code: a DRVR partial failure or a
    // document reporting failure gives RUN_FAILED with failed false.
    bool failed;
    std::string output_file;
    std::string sp_inv;               // "<missing>" when it must not be written
    std::vector<std::string> log_run; // consecutive debug entries
};

TEST(PluginRunsTest, InventoryRuns)
{
    // A successful document with no System, OperatingSystem or Device entries, so the run must add
    // all three.
    const std::string bare = kInventoryHead + "<SPStatus result=\"true\"/></SVMInventory>";
    // This document already holds a Device and an OperatingSystem, so nothing is added and
    // sp_inv.xml is never written.
    const std::string full = kInventoryHead +
                             "<Device componentID=\"1\" display=\"BIOS\"><Application version=\"1\"/></Device>"
                             "<OperatingSystem osVendor=\"x\"/></SVMInventory>";
    // Traced cases: the first script exits non-zero unless it runs from the folder with
    // LD_LIBRARY_PATH ".", and a one-character stdout neither replaces inv.xml nor is logged. Exit
    // 0 without inv.xml fails, exit 1 is a partial failure only for DRVR, and a SIGKILL marks the
    // run failed.
    const InventoryCase cases[] = {
        {"entries added in order to an inventory without devices or OS",
         "echo '" + bare + "'; test \"$LD_LIBRARY_PATH\" = . && test \"$(pwd)\" = \"$QR_FOLDER\"",
         "",
         "FRMW",
         EXEC_COMPLETED,
         false,
         "inv.xml",
         kInventoryHead + "<SPStatus result=\"true\"/><System systemID=\"0x04AB\"></System>" + kOsEntry +
             bios_entry("2.1.3") + "</SVMInventory>\n",
         {"Pass through is not enabled. inv -i  inv.xml", "inv -i ", "Inventory Exit Code : false",
          "Return code: 30\tExit code: exit status: 0\tResultant String: " + bare + "\n",
          "Inventory success. Populating the data"}},
        {"nothing added when the plugin reported everything",
         "echo '" + full + "'",
         "",
         "FRMW",
         EXEC_COMPLETED,
         false,
         "inv.xml",
         "<missing>",
         {"Cannot write the Os info as data is already present", "BIOS info is populated"}},
        {"one character is neither written nor shown",
         "echo '" + bare + "' > inv.xml; printf x",
         "",
         "FRMW",
         EXEC_COMPLETED,
         false,
         "inv.xml",
         kInventoryHead + "<SPStatus result=\"true\"/><System systemID=\"0x04AB\"></System>" + kOsEntry +
             bios_entry("2.1.3") + "</SVMInventory>\n",
         {"Inventory Exit Code : false", "Return code: 30\tExit code: exit status: 0"}},
        {"pass-through that prints nothing",
         "test \"$1\" = -p && test \"$2\" = --all",
         "--all",
         "FRMW",
         EXEC_COMPLETED,
         false,
         "Output.xml",
         "<present>",
         {"Pass through is enabled. inv -p --all", "inv -p --all", "Inventory Exit Code : false",
          "Return code: 30\tExit code: exit status: 0", "Inventory success. Populating the data",
          "The Output file is: Output.xml"}},
        {"missing result file",
         "exit 0",
         "",
         "FRMW",
         RUN_FAILED,
         true,
         "inv.xml",
         "<missing>",
         {"Inventory Exit Code : true", "Return code: 30\tExit code: exit status: 0",
          "Inventory success. Populating the data",
          "temp_xml_data : Return code: 30\tExit code: exit status: 0, inv.xml, true"}},
        {"partial failure of a driver package",
         "exit 1",
         "",
         "DRVR",
         RUN_FAILED,
         false,
         "inv.xml",
         "<missing>",
         {"inventory Exit Code : Partial Failure 1", "Return code: 30\tExit code: exit status: 1"}},
        {"document reporting failure",
         "echo '" + kInventoryHead +
             "<SPStatus result=\"false\"><Message id=\"3\">No devices</Message></SPStatus></SVMInventory>'",
         "",
         "FRMW",
         RUN_FAILED,
         false,
         "inv.xml",
         "<missing>",
         {"Parsed inv.xml file"}},
        {"killed by a signal",
         "kill -9 $$",
         "",
         "FRMW",
         RUN_FAILED,
         true,
         "inv.xml",
         "<missing>",
         {"inv -i ", "Return code: 30\tExit code: signal: 9 (SIGKILL)", "Inventory success. Populating the data"}},
    };
    for (const InventoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so files left by one run never reach the next.
        PluginFolder folder;
        ::setenv("QR_FOLDER", folder.path().c_str(), 1);
        folder.plugin("inv", c.plugin);
        write_config(folder, Plugins{});
        write_package(folder, c.component_type);
        CommandContext ctx;
        ctx.pass_through = c.pass_through;
        const InventoryRunResult r = run_inventory(ctx, folder.path(), test_sources(folder));
        EXPECT_EQ(ctx.ret_code, c.ret_code);
        EXPECT_EQ(r.failed, c.failed);
        EXPECT_EQ(r.output_file, c.output_file);
        const std::string sp = folder.read("sp_inv.xml");
        // "<present>" only checks that the file was written.
        if (c.sp_inv == "<present>")
            EXPECT_NE(sp, "<missing>");
        else
            EXPECT_EQ(sp, c.sp_inv);
        // On failure the whole debug log is printed to show where the run diverged.
        EXPECT_TRUE(folder.log().has(c.log_run)) << folder.log().debug_log();
    }
    ::unsetenv("QR_FOLDER");
}

// With pass-through set and no output, the run builds a synthetic success document carrying the
// return and exit codes. It writes that document to Output.xml, returns it as the message and
// hands it to the logger.
TEST(PluginRunsTest, PassThroughInventoryThatPrintsNothingLeavesTheSyntheticDocument)
{
    PluginFolder folder;
    folder.plugin("inv", "exit 0");
    write_config(folder, Plugins{});
    CommandContext ctx;
    ctx.pass_through = "-x";
    const InventoryRunResult r = run_inventory(ctx, folder.path(), test_sources(folder));
    const std::string synthetic = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SVMInventory lang=\"en\"><SPStatus "
                                  "result = \"true\"><Message id=\"0\">\"Inventory Execution: Return code: "
                                  "30\tExit code: exit status: 0\"</Message></SPStatus></SVMInventory>";
    EXPECT_EQ(folder.read("Output.xml"), synthetic);
    EXPECT_EQ(r.message, synthetic);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(ctx.ret_code, EXEC_COMPLETED);
    EXPECT_EQ(logger_inventory_xml_text(), synthetic);
}

TEST(PluginRunsTest, InventoryTimeoutAndUnreadableConfiguration)
{
    PluginFolder folder;
    folder.plugin("inv", "exec sleep 30");
    Plugins p;
    // A zero limit kills the sleeping script at once, so the log shows the SIGKILL and "Inventory
    // Timedout".
    p.inv_timeout = 0;
    write_config(folder, p);
    CommandContext ctx;
    InventoryRunResult r = run_inventory(ctx, folder.path(), test_sources(folder));
    EXPECT_EQ(ctx.ret_code, RUN_FAILED); // the missing document overrides 31 afterwards
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(folder.log().has({"Return code: 31\tExit code: signal: 9 (SIGKILL)", "Inventory Timedout"}));

    ::unlink("PIEConfig.xml");
    // Without PIEConfig.xml the run has no command or output name, so it logs empty temp_xml_data
    // fields, cannot open inv.xml and ends in RUN_FAILED.
    CommandContext none;
    r = run_inventory(none, folder.path(), test_sources(folder));
    EXPECT_TRUE(folder.log().has({"Parsing PIEConfig.xml", "temp_xml_data : , , true"}));
    EXPECT_TRUE(folder.log().has_entry("Failed to open inv.xml file"));
    EXPECT_EQ(none.ret_code, RUN_FAILED);
}

// When the SMBIOS refresh fails, the System and BIOS entries are still added, with an empty
// identifier and version.
TEST(PluginRunsTest, SmbiosUnavailableGivesEmptyIdentifiers)
{
    PluginFolder folder;
    folder.plugin("inv", "echo '" + kInventoryHead + "</SVMInventory>'");
    write_config(folder, Plugins{});
    CommandContext ctx;
    run_inventory(ctx, folder.path(), test_sources(folder, false));
    EXPECT_EQ(folder.read("sp_inv.xml"),
              kInventoryHead + "<System systemID=\"\"></System>" + kOsEntry + bios_entry("") + "</SVMInventory>\n");
}

TEST(PluginRunsTest, FloodingInventoryKeepsEverythingButTheLogCopy)
{
    PluginFolder folder;
    // 6u << 20 is 6,291,456 bytes of "a", printed inside an XML comment along with 3,000,000 zero
    // bytes on standard error.
    const size_t filler = 6u << 20;
    folder.plugin("inv", "printf '" + kInventoryHead + "<!--'; head -c " + std::to_string(filler) +
                             " /dev/zero | tr '\\0' a; head -c 3000000 /dev/zero >&2; printf -- '--></SVMInventory>'");
    write_config(folder, Plugins{});
    CommandContext ctx;
    const InventoryRunResult r = run_inventory(ctx, folder.path(), test_sources(folder));
    EXPECT_EQ(ctx.ret_code, EXEC_COMPLETED);
    EXPECT_FALSE(r.failed);
    struct stat st {
    };
    ASSERT_EQ(::stat("inv.xml", &st), 0);
    // Head, "<!--" (4), the filler, "-->" (3) and "</SVMInventory>" (15): inv.xml must hold the
    // whole standard output.
    const size_t total = kInventoryHead.size() + 4 + filler + 3 + 15;
    EXPECT_EQ(static_cast<size_t>(st.st_size), total);
    ASSERT_EQ(::stat("sp_inv.xml", &st), 0);
    // sp_inv.xml is larger because the System, OS and BIOS entries are added to the same text.
    EXPECT_GT(static_cast<size_t>(st.st_size), total);
    const std::string log = folder.log().debug_log();
    // Only the log copy is capped: a marker notes the bytes left out, and the log stays below four
    // times kLogCopyLimit.
    EXPECT_NE(log.find(" more bytes of plugin output left out of the log]"), std::string::npos);
    EXPECT_LT(log.size(), 4 * kLogCopyLimit);
}

// One update run: the script body, pass-through, install-path command, selective argument, forced
// flag and timeout, with the expected return code, execution status, output file, parsed document,
// update.xml text and log entries.
struct UpdateCase {
    const char* name;
    std::string plugin; // body of the "upd" script
    std::string pass_through, install_path_command, selective;
    // forced selects the CliforceToFile command, "upd -u -f", instead of CliToFile.
    bool forced = false;
    uint64_t timeout = 30;
    // Expected:
    uint32_t ret_code;
    // Status is read through execution_status; the cases expect the plugin's exit code when it ran
    // and 1 when it timed out or never started.
    uint8_t status;
    std::string output_file;
    bool document;
    std::string update_xml; // "<missing>" when not written
    std::vector<std::string> log_run;
};

TEST(PluginRunsTest, UpdateRuns)
{
    const std::string doc = "<SVMExecution lang=\"en\"><SPStatus result=\"true\"/></SVMExecution>";
    const std::string synthetic = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><SVMExecution lang=\"en\"><SPStatus "
                                  "result = \"true\"><Message id=\"0\">\"Update Execution: Return code: 30\tExit "
                                  "code: exit status: 0\"</Message></SPStatus></SVMExecution>";
    // Traced cases: exit 2 completes with status 2, and the selective argument is appended after
    // an extra space, with the printed "$*" becoming update.xml. An install-path command replaces
    // the configured one and writes Output.xml, and a zero limit gives EXEC_TIMED_OUT with no
    // update.xml.
    const UpdateCase cases[] = {
        {"plain, output redirected",
         "echo \"$*\" >&2; printf '%s' '" + doc + "'",
         "",
         "",
         "",
         false,
         30,
         EXEC_COMPLETED,
         0,
         "update.xml",
         true,
         doc,
         // Standard error is logged (capped) before the outcome.
         {"exec_command : upd -u ", "Plugin standard error: -u\n", "Process Exit Code : exit status: 0",
          "Update Success"}},
        {"forced, selective, exit code 2",
         "printf '%s' \"$*\"; exit 2",
         "",
         "",
         "-s a,b",
         true,
         30,
         EXEC_COMPLETED,
         2,
         "update.xml",
         true,
         "-u -f -s a,b",
         {"exec_command : upd -u -f  -s a,b", "Process Exit Code : exit status: 2", "Update Success"}},
        {"one character is written and shown",
         "printf x",
         "",
         "",
         "",
         false,
         30,
         EXEC_COMPLETED,
         0,
         "update.xml",
         true,
         "x",
         {"Update Success"}},
        {"pass-through that prints nothing",
         "exit 0",
         "--raw",
         "",
         "",
         false,
         30,
         EXEC_COMPLETED,
         0,
         "Output.xml",
         true,
         synthetic,
         {"Pass through is enabled. upd -p --raw", "exec_command : upd -p --raw", "Process Exit Code : exit status: 0",
          "Update Success", "The Output file is: Output.xml"}},
        {"install path",
         "printf '%s' '" + doc + "'",
         "",
         "upd --prefix=/opt",
         "",
         false,
         30,
         EXEC_COMPLETED,
         0,
         "Output.xml",
         true,
         doc,
         {"exec_command", "exec_command : upd --prefix=/opt"}},
        {"killed at the limit",
         "exec sleep 30",
         "",
         "",
         "",
         false,
         0,
         EXEC_TIMED_OUT,
         1,
         "update.xml",
         false,
         "<missing>",
         {"Process Exit Code : signal: 9 (SIGKILL)", "Execution Timedout"}},
        {"cannot start",
         "",
         "",
         "missing-program -x",
         "",
         false,
         30,
         EXEC_LAUNCH_FAILED,
         1,
         "",
         false,
         "<missing>",
         {"Process Exit Code : not started", "ExecCmd returned Error", "Failed to open upd.xml file"}},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        PluginFolder folder;
        // An empty body writes no "upd" script, so only the install-path command decides what
        // runs.
        if (!c.plugin.empty())
            folder.plugin("upd", c.plugin);
        Plugins p;
        p.upd_timeout = c.timeout;
        write_config(folder, p);
        CommandContext ctx;
        ctx.pass_through = c.pass_through;
        ctx.install_path_command = c.install_path_command;
        ctx.selective_update_argument = c.selective;
        // Results are checked both through ctx.ret_code and through the returned result, which
        // carries the exit status and the parsed document.
        const UpdateRunResult r = run_update(ctx, c.forced, folder.path());
        EXPECT_EQ(ctx.ret_code, c.ret_code);
        EXPECT_EQ(execution_status(r), c.status);
        EXPECT_EQ(r.output_file, c.output_file);
        EXPECT_EQ(r.document.has_value(), c.document);
        EXPECT_EQ(folder.read("update.xml"), c.update_xml);
        EXPECT_TRUE(folder.log().has(c.log_run)) << folder.log().debug_log();
    }
}

TEST(PluginRunsTest, UpdateWithoutConfiguration)
{
    PluginFolder folder;
    CommandContext ctx;
    const UpdateRunResult r = run_update(ctx, false, folder.path());
    EXPECT_EQ(execution_status(r), 1);
    EXPECT_FALSE(r.exit_status.has_value());
    EXPECT_EQ(ctx.ret_code, 0u);
    EXPECT_TRUE(folder.log().has({"Parsing PIEConfig.xml Failed", "Failed to open upd.xml file"}));
    // The inventory timeout message must not appear when nothing was run.
    EXPECT_TRUE(folder.log().has_entry("Invenotry Execution Timedout") == false);
}

} // namespace
