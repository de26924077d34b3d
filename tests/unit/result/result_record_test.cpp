// The run's record: what the steps set and what the exit status adds, through
// the process's record (a new run starts it fresh).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "qr_result_record/result_record.h"
#include "qr_result_record/result_writer.h"
#include "util/utf8.h"

namespace
{

using nlohmann::json;
namespace rr = result_record;

// The fixture works on the process-wide record. fresh() restarts it with an empty argv, default
// options and an empty framework version before and after each test, so setters called in one test
// never reach another.
class RecordTest : public ::testing::Test
{
  protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }
    static void fresh() { rr::begin_run({}, CommandLineOptions{}, ""); }
    // Renders the current process record with the given run end. It checks that both forms hold
    // the same value and that the line has no newline, so it fits a single log line. holder
    // defaults to true.
    static json rendered(StatusCode status, int exit_code, const std::string& name, bool holder = true)
    {
        rr::Rendered r = rr::render({status, exit_code, name, holder});
        EXPECT_EQ(json::parse(r.document), json::parse(r.line));
        EXPECT_EQ(r.line.find('\n'), std::string::npos);
        return json::parse(r.line);
    }
    testsupport::LogCapture logs;
};

TEST_F(RecordTest, ModesFollowTheDispatcherOrder)
{
    struct Case {
        const char* name;
        CommandLineOptions options;
        const char* mode;
    };
    // Builds options from a default CommandLineOptions and a setter lambda, so each row names only
    // the flags it turns on.
    auto with = [](auto set) {
        CommandLineOptions o;
        set(o);
        return o;
    };
    // Rows with two flags show precedence: invalid beats help, verify beats list, silent
    // suppresses help, and list beats version. With no flag the mode is interactive, and check
    // applies whether the run is silent or not.
    const Case cases[] = {
        {"none", {}, "interactive"},
        {"invalid wins", with([](auto& o) { o.invalid = o.help = true; }), "invalid"},
        {"verify before the informational commands", with([](auto& o) { o.verify = o.list = true; }), "verify"},
        {"help", with([](auto& o) { o.help = true; }), "help"},
        {"help ignored when silent", with([](auto& o) { o.help = o.silent = true; }), "silent"},
        {"list before version", with([](auto& o) { o.list = o.version = true; }), "list"},
        {"framework version", with([](auto& o) { o.framework_version = true; }), "framework-version"},
        {"installer version", with([](auto& o) { o.installer_version = true; }), "installer-version"},
        {"version", with([](auto& o) { o.version = true; }), "version"},
        {"query inventory", with([](auto& o) { o.silent = o.query_inventory = true; }), "query-inventory"},
        {"silent check", with([](auto& o) { o.silent = o.check_only = true; }), "check"},
        {"interactive check", with([](auto& o) { o.check_only = true; }), "check"},
        {"extract", with([](auto& o) { o.extract_given = true; }), "extract"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rr::mode_of(c.options), c.mode);
    }
}

TEST_F(RecordTest, FreshRunHasNullsAndTheExitCodeMeaning)
{
    CommandLineOptions o;
    o.list = true;
    // begin_run takes the argv, the options that pick the mode, and the framework version, which
    // lands in package.frameworkVersion.
    rr::begin_run({"--list"}, o, "23.12.02.391");
    json j = rendered(0, 0, "Exit code = 0 (Success)");
    EXPECT_EQ(j["schemaVersion"], 2);
    EXPECT_EQ(j["run"]["argv"], json::array({"--list"}));
    EXPECT_EQ(j["run"]["mode"], "list");
    EXPECT_EQ(j["run"]["exitCode"], 0);
    EXPECT_EQ(j["run"]["exitCodeMeaning"], "Success");
    EXPECT_TRUE(j["run"]["error"].is_null());
    EXPECT_FALSE(j["run"]["rebootRequired"]);
    EXPECT_EQ(j["package"]["frameworkVersion"], "23.12.02.391");
    EXPECT_TRUE(j["package"]["releaseId"].is_null());
    EXPECT_TRUE(j["package"]["signature"].is_null());
    // The three signature fields render as status, keyNumber and reason, and they persist into the
    // next render.
    rr::set_signature({"invalid", "0123456789abcdef", "package modified after signing (key 0123456789abcdef)"});
    j = rendered(1, 1, "Exit Code = 1 (Failure)");
    EXPECT_EQ(j["package"]["signature"], json({{"status", "invalid"},
                                               {"keyNumber", "0123456789abcdef"},
                                               {"reason", "package modified after signing (key 0123456789abcdef)"}}));
    EXPECT_TRUE(j["system"]["systemId"].is_null());
    EXPECT_TRUE(j["system"]["operatingSystem"].is_null());
    EXPECT_TRUE(j["applicability"]["status"].is_null());
    EXPECT_EQ(j["devices"], json::array());
    EXPECT_TRUE(j["plugin"]["inventory"].is_null());
    // logs.main is whatever path the logger reports as its main log.
    EXPECT_EQ(j["logs"]["main"], logger_main_log_path());
    EXPECT_GE(j["run"]["durationMs"].get<int64_t>(), 0);
    // A length of twenty-four characters is the millisecond form in UTC with a trailing Z.
    EXPECT_EQ(j["run"]["start"].get<std::string>().size(), 24u); // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(j["run"]["end"].get<std::string>().back(), 'Z');
}

TEST_F(RecordTest, ErrorIsTheFirstReasonOrFollowsTheStatus)
{
    struct Case {
        const char* name;
        StatusCode status;
        int exit_code;
        const char* exit_name;
        std::vector<std::string> reasons;
        json error;
        json meaning;
    };
    // Statuses 0 and 2 are successes that drop any reason, while a failure keeps the first
    // set_error. With no reason, statuses 176, 142 and 185 supply fixed texts and 200 falls back
    // to its exit name. Status 12 gets a generic sentence, and its meaning stays null.
    const Case cases[] = {
        {"success drops a reason", 0, 0, "Exit code = 0 (Success)", {"ignored"}, nullptr, "Success"},
        {"reboot pending is a success", 2, 2, "Exit Code = 2 (Reboot required)", {"x"}, nullptr, "Reboot required"},
        {"first reason stays", 1, 1, "Exit Code = 1 (Failure)", {"first", "second"}, "first", "Failure"},
        {"another instance", 176, 1, "Exit Code = 1 (Failure)", {}, "An update package is already running", "Failure"},
        {"invalid options",
         142,
         1,
         "Exit Code = 1 (Failure)",
         {},
         "Invalid command line or option combination",
         "Failure"},
        {"lockdown",
         185,
         5,
         "Exit Code = 5 (Qualification error)",
         {},
         "Lockdown mode is enabled",
         "Qualification error"},
        {"unmapped", 200, 200, "Unknown return code", {}, "Unknown return code", "Unknown return code"},
        {"no meaning", 12, 12, "Exit Code = 12", {}, "The run ended with status 12", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh record, so the set_error calls of earlier rows do not count
        // as the first reason.
        fresh();
        for (const std::string& r : c.reasons)
            rr::set_error(r);
        json j = rendered(c.status, c.exit_code, c.exit_name);
        EXPECT_EQ(j["run"]["error"], c.error);
        EXPECT_EQ(j["run"]["exitCodeMeaning"], c.meaning);
        EXPECT_EQ(j["run"]["status"], c.status);
    }
}

TEST_F(RecordTest, RebootAndPowerCycleFollowStatusAndSetters)
{
    struct Case {
        StatusCode status;
        bool set_reboot, set_cycle;
        bool reboot, cycle;
    };
    // Statuses 2, 6 and 14 imply a reboot, and 15 and 16 imply a power cycle. The setters raise
    // each flag on its own even with status 0, and neither flag implies the other.
    const Case cases[] = {
        {0, false, false, false, false}, {2, false, false, true, false},  {6, false, false, true, false},
        {14, false, false, true, false}, {15, false, false, false, true}, {16, false, false, false, true},
        {0, true, false, true, false},   {0, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.set_reboot ? " +reboot" : "") + (c.set_cycle ? " +cycle" : ""));
        fresh();
        if (c.set_reboot)
            rr::set_reboot_required();
        if (c.set_cycle)
            rr::set_power_cycle_required();
        json j = rendered(c.status, c.status, "");
        EXPECT_EQ(j["run"]["rebootRequired"], c.reboot);
        EXPECT_EQ(j["run"]["powerCycleRequired"], c.cycle);
    }
}

TEST_F(RecordTest, DevicesCarryVersionsComparisonsAndUpdateResults)
{
    // set_devices takes the matched devices first and, second, the devices left out with a reason.
    // A comparison of -1 renders "older".
    rr::set_devices({{"NIC A", "NIC.Slot.1-1", 101, "1.0", "2.0", 1},
                     {"NIC B", "NIC.Slot.1-2", std::nullopt, "2.0", "2.0", 0},
                     {"NIC C", "", 103, "3.0", "2.0", -1}},
                    {{"Disk", "Disk.1", 7, "filtered-by-su"}, {"BIOS", "", 159, "not-matched"}});
    // These results match by name: "NIC A" and "NIC C" hit devices, and "NIC B" gets none, so its
    // updateResult stays null. "Ghost" matches nothing.
    rr::set_device_updates({{"NIC A", true, {"done"}}, {"NIC C", false, {"bad", "worse"}}, {"Ghost", true, {}}});
    json j = rendered(1, 1, "Exit Code = 1 (Failure)");
    const json& d = j["devices"];
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]["comparison"], "newer");
    EXPECT_EQ(d[0]["componentId"], 101);
    EXPECT_EQ(d[0]["updateResult"], "success");
    EXPECT_EQ(d[0]["updateMatch"], "name");
    EXPECT_EQ(d[0]["statusMessages"], json::array({"done"}));
    EXPECT_EQ(d[1]["comparison"], "same");
    EXPECT_TRUE(d[1]["componentId"].is_null());
    EXPECT_TRUE(d[1]["updateResult"].is_null());
    EXPECT_EQ(d[2]["comparison"], "older");
    EXPECT_TRUE(d[2]["fqdd"].is_null());
    EXPECT_EQ(d[2]["updateResult"], "failure");
    // Named by the result only: listed apart, with the reason.
    ASSERT_EQ(j["unmatchedUpdateResults"].size(), 1u);
    EXPECT_EQ(j["unmatchedUpdateResults"][0]["name"], "Ghost");
    EXPECT_EQ(j["unmatchedUpdateResults"][0]["reason"], "no matched device has this identity or name");
    EXPECT_EQ(j["devicesLeftOut"][0]["reason"], "filtered-by-su");
    EXPECT_EQ(j["devicesLeftOut"][1]["reason"], "not-matched");

    // A result without devices stands for every device.
    rr::set_device_updates({{"", true, {"package updated"}}});
    j = rendered(0, 0, "");
    for (const json& device : j["devices"]) {
        EXPECT_EQ(device["updateResult"], "success");
        EXPECT_EQ(device["updateMatch"], "package");
        EXPECT_EQ(device["statusMessages"], json::array({"package updated"}));
    }
}

TEST_F(RecordTest, UpdateResultsMatchByIdentityAndNeverHideAFailure)
{
    // Five identity fields with an empty last field, the instance, so copies that set it differ
    // only there.
    const rr::DeviceIdentity nic{"0x8086", "0x1572", "0x1028", "0x06", ""};
    rr::DeviceIdentity port1 = nic, port2 = nic;
    port1.instance = "1";
    port2.instance = "2";
    struct Case {
        const char* name;
        std::vector<rr::Device> devices;
        std::vector<rr::DeviceUpdate> updates;
        std::vector<const char*> results, matches; // per device ("" for null)
        size_t unmatched;
    };
    // Results pair with devices by component id and identity, and names narrow several candidates.
    // When a match stays unresolved, every candidate gets "ambiguous", and a failure outweighs a
    // success, as it does for two results on one device. A different component id leaves the
    // result unmatched. A device with neither identity nor component id is not matched by its name
    // alone.
    const Case cases[] = {
        {"look-alikes: both get the failure",
         {{"NIC", "p1", 5, "1", "2", 1, nic}, {"NIC", "p2", 5, "1", "2", 1, nic}},
         {{"NIC", false, {"p1 bad"}, 5, nic}, {"NIC", true, {"p2 ok"}, 5, nic}},
         {"failure", "failure"},
         {"ambiguous", "ambiguous"},
         0},
        {"instances tell them apart",
         {{"NIC", "p1", 5, "1", "2", 1, port1}, {"NIC", "p2", 5, "1", "2", 1, port2}},
         {{"NIC", true, {"p2 ok"}, 5, port2}, {"NIC", false, {"p1 bad"}, 5, port1}},
         {"failure", "success"},
         {"identity", "identity"},
         0},
        {"names narrow look-alikes",
         {{"NIC 1", "p1", 5, "1", "2", 1, nic}, {"NIC 2", "p2", 5, "1", "2", 1, nic}},
         {{"NIC 2", true, {}, 5, nic}, {"NIC 1", false, {}, 5, nic}},
         {"failure", "success"},
         {"identity", "identity"},
         0},
        {"another name, same identity",
         {{"Inventory name", "p1", 5, "1", "2", 1, nic}},
         {{"Result name", true, {}, 5, nic}},
         {"success"},
         {"identity"},
         0},
        {"other component id", {{"NIC", "p1", 5, "1", "2", 1, nic}}, {{"NIC", false, {}, 6, nic}}, {""}, {""}, 1},
        {"the identity wins over a name alone",
         {{"Foo Controller", "p1", 101, "1", "2", 1, nic}, {"Foo", "p2", std::nullopt, "1", "2", 1, {}}},
         {{"Foo", false, {"bad"}, 101, nic}},
         {"failure", ""},
         {"identity", ""},
         0},
        {"two results for one device",
         {{"NIC", "p1", 5, "1", "2", 1, nic}},
         {{"NIC", true, {"a"}, 5, nic}, {"NIC", false, {"b"}, 5, nic}},
         {"failure"},
         {"ambiguous"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rr::set_devices(c.devices, {});
        rr::set_device_updates(c.updates);
        const json j = rendered(0, 0, "");
        ASSERT_EQ(j["devices"].size(), c.results.size());
        for (size_t i = 0; i < c.results.size(); ++i) {
            const json& d = j["devices"][i];
            // An empty string in the expectation rows means the field must be null.
            if (*c.results[i]) {
                EXPECT_EQ(d["updateResult"], c.results[i]) << i;
            } else {
                EXPECT_TRUE(d["updateResult"].is_null()) << i;
            }
            if (*c.matches[i]) {
                EXPECT_EQ(d["updateMatch"], c.matches[i]) << i;
            } else {
                EXPECT_TRUE(d["updateMatch"].is_null()) << i;
            }
        }
        EXPECT_EQ(j["unmatchedUpdateResults"].size(), c.unmatched);
    }
}

TEST_F(RecordTest, PluginRunsSplitExitStatusAndSignal)
{
    // Real wait statuses from child processes are used here instead of built values.
    int exited = 0, killed = 0;
    {
        // The first child exits at once with status 3, which gives a normal-exit wait status.
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(3);
        ::waitpid(pid, &exited, 0);
        // The second child blocks in pause() until SIGKILL ends it, so its wait status reports
        // death by a signal.
        pid = ::fork();
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &killed, 0);
    }
    // PluginRun takes only five fields here: command, outcome, wait status, duration and output
    // bytes.
    rr::set_inventory_run({"./plugin -i", 30, exited, 12, 4096});
    rr::set_update_run({"./plugin -u", 31, killed, 3000, 0});
    json j = rendered(1, 1, "");
    EXPECT_EQ(j["plugin"]["inventory"]["exitStatus"], 3);
    EXPECT_TRUE(j["plugin"]["inventory"]["signal"].is_null());
    EXPECT_EQ(j["plugin"]["inventory"]["outputBytes"], 4096);
    EXPECT_EQ(j["plugin"]["update"]["outcome"], 31);
    EXPECT_TRUE(j["plugin"]["update"]["exitStatus"].is_null());
    EXPECT_EQ(j["plugin"]["update"]["signal"], SIGKILL);

    // With std::nullopt in place of a wait status, both exitStatus and signal render null.
    rr::set_update_run({"./missing", 35, std::nullopt, 0, 0});
    j = rendered(1, 1, "");
    EXPECT_TRUE(j["plugin"]["update"]["exitStatus"].is_null());
    EXPECT_TRUE(j["plugin"]["update"]["signal"].is_null());
}

TEST_F(RecordTest, InvalidUtf8BecomesReplacementCharacters)
{
    CommandLineOptions o;
    o.extract_given = true;
    // The path literal is split after "\xfe" so the hex escape stops there. Joined, the d of "dir"
    // would be read as one more hex digit.
    rr::begin_run({"--extract",
                   "/tmp/bad\xff\xfe"
                   "dir",
                   "caf\xc3"},
                  o, "1");
    // The same split keeps "\xff" from absorbing the d that follows it.
    rr::set_error("cannot create /tmp/bad\xff"
                  "dir");
    // Only systemId carries a bad byte: 0x80 alone is a continuation byte with no lead.
    rr::set_system({"\x80id", "Product", "", ""});
    rr::Rendered r = rr::render({1, 1, "Exit Code = 1 (Failure)", true});
    // Both forms must be valid UTF-8 as a whole, which is stricter than merely parsing.
    EXPECT_TRUE(util::is_valid_utf8(r.line));
    EXPECT_TRUE(util::is_valid_utf8(r.document));
    json j = json::parse(r.line);
    const std::string fffd = "\xEF\xBF\xBD";
    // Each invalid byte becomes its own replacement character: the two bytes give two U+FFFD, and
    // the truncated lead byte gives one.
    EXPECT_EQ(j["run"]["argv"][1], "/tmp/bad" + fffd + fffd + "dir");
    EXPECT_EQ(j["run"]["argv"][2], "caf" + fffd);
    EXPECT_EQ(j["run"]["error"], "cannot create /tmp/bad" + fffd + "dir");
    EXPECT_EQ(j["system"]["systemId"], fffd + "id");
}

} // namespace
