// The action controller's steps: gates, plugin runs, result documents, update
// result and the end of a run. Plugins are small shell scripts in the test's
// working folder; SMBIOS comes from a folder without tables.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "flows_test_support.h"
#include "in_child.h"
#include "process_records.h"
#include "qr_QRBaseUtils/SMBIOSInventory.h"
#include "qr_action_invoker/qr_cmd_execute/invoker_context.h"
#include "qr_common_utility/own_executable.h"
#include "qr_selfextractable/controller/action_controller/action_controller.h"
#include "util/file_io.h"

using namespace flowstest;
namespace fs = std::filesystem;

namespace
{

// Two plugins are configured. Type 0 runs 'plugin -i' with inv.xml as its output. Type 1 runs
// 'plugin -u', or 'plugin -u -f' when forced, with update.xml as its output. SetUp writes this
// text as PIEConfig.xml in the working folder.
const char* kPIEConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<PIEConfig SchemaVersion="1.0"><Runtime><OperatingSystem>Linux</OperatingSystem>
<CopyRequired>1</CopyRequired><RebootRequired>0</RebootRequired><Plugins>
<Plugin type="0" description="Inventory" timeout="60"><Startfile>plugin</Startfile>
<CliToFile><Command>plugin -i</Command><Output>inv.xml</Output></CliToFile></Plugin>
<Plugin type="1" description="Execution" timeout="60"><Startfile>plugin</Startfile>
<CliToFile><Command>plugin -u</Command><Output>update.xml</Output></CliToFile>
<CliforceToFile><Command>plugin -u -f</Command><Output>update.xml</Output></CliforceToFile></Plugin>
</Plugins></Runtime></PIEConfig>
)";

// One device with one FRMW application and a true SPStatus; the inventory test has the plugin
// print this into inv.xml.
const char* kInventory = "<SVMInventory lang=\"en\"><Device componentID=\"101\" display=\"Dev\"><Application "
                         "componentType=\"FRMW\" version=\"1.0\" display=\"App\"/></Device>"
                         "<SPStatus result=\"true\"/></SVMInventory>";

class ActionControllerTest : public FlowTest
{
  protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        // A copy of the global SMBIOS paths, put back in TearDown so later tests see the real
        // sources again.
        saved_sources_ = SMBIOSSourcePaths();
        SMBIOSSources& s = SMBIOSSourcePaths();
        // All four sources point at one file that is never created, so no SMBIOS table is found.
        s.entryPointPath = s.tablePath = s.memoryDevice = s.firmwareDevice = work.file("no-smbios");
        package.working_folder = work.path();
        logger_set_temp_folder_path(work.path());
        work.write("PIEConfig.xml", kPIEConfig);
        // Never the machine's reboot; every update allowed unless a test says otherwise.
        host.reboot_command = {work.file("no-reboot-expected")};
        host.update_permissions = [] { return 15u; };
        // The test binary itself is the program; it carries no archive, which
        // WorkingFolderPreparedOnce relies on.
        host.program = own_executable();
    }
    void TearDown() override
    {
        SMBIOSSourcePaths() = saved_sources_;
        FlowTest::TearDown();
    }

    // The plugin: a shell script whose -i and -u branches are given.
    void plugin(const std::string& inventory, const std::string& update)
    {
        // Each call appends its arguments to calls.txt before branching on the first one, so
        // calls() shows which commands ran and in what order. Any other first argument matches no
        // branch and the script exits 0.
        work.write("plugin", "#!/bin/sh\necho \"$@\" >> calls.txt\ncase \"$1\" in\n-i) " + inventory + ";;\n-u) " +
                                 update + ";;\nesac\n");
        ::chmod(work.file("plugin").c_str(), 0755);
    }
    // Empty when calls.txt does not exist, that is, when no plugin has run.
    std::string calls() const { return util::read_file(work.file("calls.txt")).value_or(""); }

    PackageContext package;
    InvokerContext invoker;
    RunHost host;

  private:
    SMBIOSSources saved_sources_;
};

// Brand info marked initialized, with the given lock state and branding type, for
// replace_brand_info.
SEBrandInfo brand(bool locked, SEBrandingType type)
{
    SEBrandInfo info;
    info.is_initialized = true;
    info.is_locked = locked;
    info.branding_type = type;
    return info;
}

} // namespace

TEST_F(ActionControllerTest, GatesBeforeTheInventory)
{
    CurrentDirectory cwd(work.path());
    // The inventory branch prints kInventory into inv.xml; wrapping it in single quotes keeps its
    // double quotes intact for the shell.
    plugin("printf '%s' '" + std::string(kInventory) + "' > inv.xml", "exit 0");

    // The first gate: a locked brand returns kLockdown and logs the lockdown message.
    replace_brand_info(brand(true, SEBTDebrand));
    EXPECT_EQ(execute_action(ContextType::Inventory, invoker, package, false, host), status::kLockdown);
    EXPECT_TRUE(log.has({"execute_action() - Begin", "execute_action() - Context type is Inventory",
                         "execute_action() - Lockdown is enabled", "execute_action() - End"}));
    EXPECT_NE(log.main_log().find("Update is terminated, as lockdown mode is enabled. Disable lockdown mode and try "
                                  "update again.\n\n"),
              std::string::npos);

    replace_brand_info(brand(false, SEBTStringRebrand));
    // With lockdown off and a string rebrand, the permission check runs. Bits 0 allow nothing, so
    // the run stops with kHostUpdatesDisabled and pm_data = 0 in the log.
    host.update_permissions = [] { return 0u; };
    EXPECT_EQ(execute_action(ContextType::Inventory, invoker, package, false, host), status::kHostUpdatesDisabled);
    EXPECT_TRUE(log.has({"execute_action() - check for IDM update permissions", "validate_pm_data() - Begin",
                         "pm_data = 0", "updates are not allowed!!!", "validate_pm_data() - end ",
                         "pre_install_check() - validate pm data failed!!!", "execute_action() - End"}));
    EXPECT_EQ(calls(), ""); // no plugin ran behind a closed gate

    // Without identity module no permission check runs.
    replace_brand_info(brand(false, SEBTDefault));
    // The default brand skips the permission check. The IDM log line therefore stays at the single
    // count from the run above, and the inventory plugin runs once with -i, leaving sp_inv.xml
    // behind.
    EXPECT_EQ(execute_action(ContextType::Inventory, invoker, package, false, host), status::kSuccess);
    EXPECT_EQ(log.count("execute_action() - check for IDM update permissions"), 1u);
    EXPECT_EQ(calls(), "-i\n");
    EXPECT_TRUE(log.has({"The return code in the get_inventory_ret_code is:30", "execute_action() - Inventory Success",
                         "execute_action() - End"}));
    EXPECT_TRUE(fs::exists(work.file("sp_inv.xml")));
}

TEST_F(ActionControllerTest, PermissionBitsAgainstThePackage)
{
    CurrentDirectory cwd(work.path());
    struct Case {
        const char* name;
        uint32_t bits;
        const char* package; // children of SoftwareComponent; nullptr: no package.xml
        StatusCode result;
        std::vector<std::string> lines; // the last lines of the step
    };
    const std::string bios = "<ComponentType value=\"BIOS\"/>";
    const std::string controller = "<Category value=\"Halvar with Rezantor\"/>";
    // In these cases 255 passes everything, and 13 refuses a BIOS package but passes the
    // controller package. 7 refuses only RZ, and 3 refuses both Halvar and RZ. A refusal returns
    // 173.
    const Case cases[] = {
        {"all allowed", 255, bios.c_str(), 0, {"validate_pm_data() - end "}},
        {"BIOS not allowed",
         13,
         bios.c_str(),
         173,
         {"Found BIOS update package.. Update not allowed!!!", "validate_pm_data() - end "}},
        {"BIOS bit alone does not matter for a controller package",
         13,
         controller.c_str(),
         0,
         {"validate_pm_data() - end "}},
        {"controller and lifecycle both closed",
         3,
         controller.c_str(),
         173,
         {"Found Halvar update package.. Update not allowed!!!", "Found RZ update package.. Update not allowed!!!",
          "validate_pm_data() - end "}},
        {"lifecycle closed",
         7,
         controller.c_str(),
         173,
         {"Found RZ update package.. Update not allowed!!!", "validate_pm_data() - end "}},
        {"no package in the working folder", 1, nullptr, 0, {"pm_data = 1", "validate_pm_data() - end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so a case without a package never sees the previous case's file.
        fs::remove(work.file("package.xml"));
        if (c.package)
            work.write("package.xml", package_xml(c.package));
        // A fresh capture per case, so has and count see only this call's lines.
        testsupport::LogCapture own;
        EXPECT_EQ(validate_pm_data({c.bits}), c.result);
        EXPECT_TRUE(own.has({"validate_pm_data() - Begin", "pm_data = " + std::to_string(c.bits)}));
        EXPECT_TRUE(own.has(c.lines)) << own.debug_log();
        // The number of 'Found ... not allowed' lines must equal the expected lines that start
        // with Found, so no extra refusal slips in. For example, the case with bits 3 expects
        // exactly two.
        EXPECT_EQ(own.count("Found BIOS update package.. Update not allowed!!!") +
                      own.count("Found Halvar update package.. Update not allowed!!!") +
                      own.count("Found RZ update package.. Update not allowed!!!"),
                  static_cast<size_t>(std::count_if(c.lines.begin(), c.lines.end(),
                                                    [](const std::string& l) { return l.rfind("Found", 0) == 0; })));
    }
}

TEST_F(ActionControllerTest, UpdateStatusIsThePluginsExitCodeMapped)
{
    CurrentDirectory cwd(work.path());
    struct Case {
        const char* update;
        StatusCode status;
        uint32_t ret_code;
    };
    // Exit 0 with a true result document gives 0. Exit 2 gives 2, exit 7 gives 1 and exit 13 gives
    // 3. A plugin killed by SIGKILL gives 1. ret_code stays 30 throughout.
    const Case cases[] = {
        {"printf '<SVMExecution><SPStatus result=\"true\"/></SVMExecution>' > update.xml; exit 0", 0, 30},
        {"exit 2", 2, 30},  // a reboot code from the plugin is still a failed execution for the flows
        {"exit 7", 1, 30},  // mapped
        {"exit 13", 3, 30}, // mapped
        {"kill -9 $$", 1, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        // The plugin is rewritten in each case so only its update branch differs.
        plugin("exit 0", c.update);
        EXPECT_EQ(execute_action(ContextType::Execution, invoker, package, false, host), c.status);
        EXPECT_EQ(invoker.update.ret_code, c.ret_code);
    }
    EXPECT_TRUE(log.has({"execute_action() - Begin", "execute_action() - Context type is Execution"}));
    EXPECT_TRUE(log.has_entry("upd xml data is <SVMExecution><SPStatus result=\"true\"/></SVMExecution>"));
    EXPECT_TRUE(log.has({"The return code in the get_execution_ret_code is:30", "Execution completed.",
                         "execute_action() - Execution Success", "execute_action() - End"}));
    // rfind at position 0 returning 0 checks that the kept execution text begins with the
    // document.
    EXPECT_EQ(logger_execution_xml_text().rfind("<SVMExecution><SPStatus result=\"true\"/></SVMExecution>", 0), 0u);

    // Forced updates use the forced command.
    plugin("exit 0", "exit 0");
    // Cleared so calls() shows only the arguments of the forced run.
    fs::remove(work.file("calls.txt"));
    // The forced flag selects the CliforceToFile command from kPIEConfig.
    execute_silent(ContextType::Execution, invoker, package, true, host);
    EXPECT_EQ(calls(), "-u -f\n");
    EXPECT_TRUE(log.has({"execute_silent() - Begin ", "execute_action() - Begin"}));
    EXPECT_TRUE(log.has({"execute_silent() - Execution completed. Return code: 0", "execute_silent() - End "}));
}

TEST_F(ActionControllerTest, ExecutionDocumentJudged)
{
    CurrentDirectory cwd(work.path());
    // One Device with a same-named Application whose SPStatus carries the given result and one
    // message.
    auto device = [](const char* name, const char* result, const char* message) {
        return std::string("<Device display=\"") + name + "\"><Application display=\"" + name +
               " app\"><SPStatus result=\"" + result + "\"><Message id=\"1\">" + message +
               "</Message></SPStatus></Application></Device>";
    };
    struct Case {
        const char* name;
        std::string body;
        bool package_reboot;
        StatusCode status;
        bool rollback_due;
        size_t entries;
    };
    // The last device's result decides success or failure. A reboot asked for by the document or
    // by the package turns the status into 2. Two identical devices give one entry. Only a
    // document-level failure with no devices clears rollback_due.
    const Case cases[] = {
        {"last device decides", device("A", "true", "ok") + device("B", "false", "bad"), false, 1, true, 2},
        {"last device succeeded", device("A", "false", "bad") + device("B", "true", "ok"), false, 0, true, 2},
        {"document asks for a reboot", device("A", "true", "ok") + "<RebootRequired>1</RebootRequired>", false, 2, true,
         1},
        {"package asks for a reboot", device("A", "true", "ok"), true, 2, true, 1},
        {"equal devices counted once", device("A", "true", "ok") + device("A", "true", "ok"), false, 0, true, 1},
        {"document status without devices", "<SPStatus result=\"true\"><Message id=\"0\">done</Message></SPStatus>",
         true, 2, true, 1},
        {"document failure without devices", "<SPStatus result=\"false\"/>", false, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work.write("update.xml", "<SVMExecution lang=\"en\">" + c.body + "</SVMExecution>");
        package.description.rebootRequired = c.package_reboot;
        // Reads update.xml from the working folder, as the path in the log below shows.
        UpdateOutcome o = get_updatexml_status(package);
        EXPECT_EQ(o.update_status, c.status);
        EXPECT_EQ(o.rollback_due, c.rollback_due);
        EXPECT_EQ(o.entries.size(), c.entries);
    }
    EXPECT_TRUE(log.has_entry("get_updatexml_status() - Update xml path is: " + work.file("update.xml")));
    EXPECT_TRUE(log.has({"get_updatexml_status() - Device size is 2, popluating the Update vector using device struct",
                         "get_updatexml_status() - End"}));

    // A result cut short or broken says nothing to rely on, whatever it said
    // before the break: a failed update.
    for (const std::string& broken :
         {std::string("<SVMExecution lang='en'><SPStatus result='true'><Message id='0'>ok</Message>"),
          "<SVMExecution lang='en'>" + device("A", "true", "ok") + "<Device disp",
          "<SVMExecution lang='en'>" + device("A", "true", "ok") + "</Device></SVMExecution>"}) {
        SCOPED_TRACE(broken);
        // Three breaks: an unclosed document, a tag cut inside an attribute, and a stray closing
        // tag after a complete device.
        work.write("update.xml", broken);
        package.description.rebootRequired = false;
        UpdateOutcome o = get_updatexml_status(package);
        EXPECT_EQ(o.update_status, status::kFailure);
        EXPECT_FALSE(o.rollback_due);
    }
    EXPECT_TRUE(log.has_entry("get_updatexml_status() - The update result document " + work.file("update.xml") +
                              " is cut short or not well-formed; the update counts as failed"));

    // With no document at all, the result is a failure with no rollback and no entries.
    fs::remove(work.file("update.xml"));
    UpdateOutcome missing = get_updatexml_status(package);
    EXPECT_EQ(missing.update_status, status::kFailure);
    EXPECT_FALSE(missing.rollback_due);
    EXPECT_TRUE(missing.entries.empty());
}

TEST_F(ActionControllerTest, UpdateResultLogged)
{
    // New version 2.0 and previous version 1.0 for Dev and App, which the result block prints in
    // that order.
    logger_set_device_results({{"Dev", "App", "2.0", "1.0"}});
    // A reboot-required status with two messages for one device. The main log must hold the reboot
    // notice, each message, then the result block saying the update is ready at reboot.
    log_update_status(false, status::kRebootRequired, {{"Dev", "App", {{1, "first message"}, {2, "second message"}}}});
    EXPECT_TRUE(log.has_entry("log_update_status() - Start"));
    EXPECT_TRUE(log.has_entry("log_update_status() - End"));
    const std::string main = log.main_log();
    const std::string expected = "The system should be restarted for the update to take effect.\n\n"
                                 "Device name : Dev\n\nApplication name App\n\nfirst message\n\nsecond message\n\n"
                                 "==============================> Update Result <==========================\n\n\n\n"
                                 "Update ready to be applied at reboot\n\nDevice: Dev\n\nApplication: App\n\n"
                                 "Previous version: 1.0\n\nNew version: 2.0\n\n";
    EXPECT_NE(main.find(expected), std::string::npos) << main;
    const std::string package_log = util::read_file(logger_package_log_path()).value_or("");
    EXPECT_NE(package_log.find("<< PACKAGE LOG >>SVMExecution reboot specified: Yes\n\n"), std::string::npos);

    // The second call passes true with success and no entries. The package log then holds both
    // reboot lines as No, and the main log the completed-update block.
    log_update_status(true, status::kSuccess, {});
    const std::string after = util::read_file(logger_package_log_path()).value_or("");
    EXPECT_NE(after.find("<< PACKAGE LOG >>Package.xml reboot specified: No\n\n<< PACKAGE LOG >>SVMExecution reboot "
                         "specified: No\n\n"),
              std::string::npos);
    EXPECT_NE(log.main_log().find("Update complete\n\nDevice: Dev"), std::string::npos);
}

TEST_F(ActionControllerTest, EndOfRunDeletesAndReboots)
{
    // The fake reboot script writes its arguments into this marker, so the marker proves a reboot
    // request and shows what it asked for.
    const std::string marker = work.file("reboot-requested");
    work.write("reboot", "#!/bin/sh\necho \"$@\" > '" + marker + "'\n");
    ::chmod(work.file("reboot").c_str(), 0755);
    host.reboot_command = {work.file("reboot"), "-r", "now"};
    struct Case {
        StatusCode code;
        bool deleted;
        bool reboot;
    };
    // Codes 13 and 1 keep the temp folder and never reboot; 2 deletes it without a reboot; 6, 14,
    // 15 and 16 delete it and reboot.
    const Case cases[] = {{13, false, false}, {1, false, false}, {2, true, false}, {6, true, true},
                          {14, true, true},   {15, true, true},  {16, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        fs::remove(marker);
        const std::string folder = work.file("run");
        fs::create_directories(folder);
        // Each case gets a fresh folder as the logger's temp folder, which cleanup_n_exit then
        // deletes or keeps.
        logger_set_temp_folder_path(folder);
        // cleanup_n_exit returns the code it was given instead of ending the process.
        EXPECT_EQ(cleanup_n_exit(c.code, host), c.code);
        EXPECT_EQ(!fs::exists(folder), c.deleted);
        if (c.reboot) {
            // The request is not waited for.
            for (int i = 0; i < 200 && util::read_file(marker).value_or("").empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(util::read_file(marker).value_or(""), "-r now\n");
        } else {
            // A short wait, so that a wrongly started reboot would have had time to write the
            // marker.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(fs::exists(marker));
        }
    }
    EXPECT_TRUE(log.has({"cleanup_n_exit() - Begin", "cleanup_n_exit() - In release mode",
                         "cleanup_n_exit() - Else case. Exit code = 13", "cleanup_n_exit() - End"}));
    EXPECT_TRUE(log.has(
        {"cleanup_n_exit() - Exit code = 14", "cleanup_n_exit_utility() - Begin", "delete_tmp_folder() - Begin"}));
    EXPECT_TRUE(log.has({"cleanup_n_exit_utility() - EXIT_REBOOT is required", "shutdown() - Begin",
                         "shutdown() - Shutdown will begin in 120 seconds", "shutdown() - End",
                         "cleanup_n_exit_utility() - End", "cleanup_n_exit() - End"}));

    // A missing reboot program is reported with the system's error text, and shutdown still
    // returns.
    shutdown({work.file("no-such-program")});
    EXPECT_TRUE(
        log.has({"shutdown() - Begin", "Restart Failed, error : No such file or directory", "shutdown() - End"}));
}

TEST_F(ActionControllerTest, WorkingFolderPreparedOnce)
{
    package.working_folder.clear();
    package.description.releaseID = "R7";
    package.prepared = true;
    // prepared is already true: nothing is extracted and working_folder stays empty.
    EXPECT_EQ(pre_install_check(package, host), status::kSuccess);
    EXPECT_TRUE(log.has(
        {"pre_install_check() - Begin", "pre_install_check() - Kit already extracted", "pre_install_check() - End"}));
    EXPECT_TRUE(package.working_folder.empty()); // untouched

    // This test program carries no archive: the folder is made, extraction
    // fails and the run goes on from the current directory.
    package.prepared = false;
    // Kept so TMPDIR can be restored after each call, or unset if it was not set before.
    const char* saved = std::getenv("TMPDIR");
    ::setenv("TMPDIR", work.path().c_str(), 1);
    EXPECT_EQ(pre_install_check(package, host), status::kSuccess);
    saved ? ::setenv("TMPDIR", saved, 1) : ::unsetenv("TMPDIR");
    // Extraction fails here, so prepared stays false while the step still returns success.
    EXPECT_FALSE(package.prepared);
    // Inside a private parent of its own in TMPDIR.
    EXPECT_EQ(fs::path(package.working_folder).parent_path().parent_path(), fs::path(work.path()));
    // getpwuid may return null; the log then names the user Unknown.
    passwd* user = ::getpwuid(::geteuid());
    EXPECT_TRUE(log.has({"Command Line: /packagename=\"" + logger_exe_file_name() + "\" /supportlog_dir=\"" +
                             logger_support_folder() + "\" /currentpath=\"" + logger_start_directory() + "\"",
                         "Package Source : ", "pre_install_check() - End"}));
    EXPECT_NE(log.main_log().find(std::string("Release ID: R7\n\nUser: ") + (user ? user->pw_name : "Unknown")),
              std::string::npos);

    // TMPDIR unusable: the folder is made in the current directory and still
    // recorded with its full path.
    package.prepared = false;
    fs::create_directories(work.file("start"));
    {
        CurrentDirectory cwd(work.file("start"));
        ::setenv("TMPDIR", "relative", 1);
        // A relative TMPDIR is not used; the folder is made below the current directory, start.
        EXPECT_EQ(pre_install_check(package, host), status::kSuccess);
        saved ? ::setenv("TMPDIR", saved, 1) : ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(fs::path(package.working_folder).parent_path().parent_path(), fs::path(work.file("start")));
    // The logger's temp folder follows the new working folder.
    EXPECT_EQ(logger_temp_folder_path(), package.working_folder);
    EXPECT_TRUE(fs::is_directory(package.working_folder));
}

TEST_F(ActionControllerTest, InteractiveActionPrintsDotsAndShrugsOffCtrlC)
{
    // In a child: the interrupt stays harmless for the rest of that process.
    const std::string out = work.file("stdout");
    // The lambda's return value becomes rc: 10 for a failed stdout redirect, 11 for a wrong
    // status, and 0 for success.
    int rc = testsupport::in_child([&] {
        if (!std::freopen(out.c_str(), "w", stdout))
            return 10;
        CurrentDirectory cwd(work.path());
        // The update branch sleeps two seconds, long enough for dots to be printed and for the
        // interrupt to land during the run.
        plugin("exit 0", "sleep 2; exit 0");
        // Sends SIGINT to this process half a second into the update; execute must still return
        // success.
        std::thread interrupt([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(::getpid(), SIGINT);
        });
        StatusCode s = execute(ContextType::Execution, invoker, package, false, host);
        interrupt.join();
        return s == status::kSuccess ? 0 : 11;
    });
    EXPECT_EQ(rc, 0);
    const std::string printed = util::read_file(out).value_or("");
    EXPECT_GE(printed.size(), 4u) << printed; // at least two seconds of dots, then ".\n"
    // find_first_not_of('.') equal to size minus one means every character except the last is a
    // dot.
    EXPECT_EQ(printed.find_first_not_of('.'), printed.size() - 1) << printed;
    EXPECT_EQ(printed.back(), '\n');
}
