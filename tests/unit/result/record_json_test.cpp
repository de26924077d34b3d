// The run record rendered as its document: record in, JSON out.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <vector>

#include "qr_result_record/record_json.h"

namespace
{

using nlohmann::json;
namespace rr = result_record;
using std::chrono::milliseconds;

// Every expected start and end string in this file is derived from this instant in milliseconds
// since the epoch, so they all shift together if it changes.
const std::chrono::system_clock::time_point kStart{milliseconds(1767323045678)}; // 2026-01-02T03:04:05.678Z
// The record is written 5230 ms after kStart. The pid 4242, the host name and both log paths pass
// straight into run.pid, system.hostName, logs.main and logs.package, as the empty-record bytes
// show.
const rr::WrittenAt kAt{kStart + milliseconds(5230), 5230, 4242, "host-1", "/logs/main.log", "/logs/pkg.log"};

// Lets a case build its Record in place. Only a captureless lambda converts to this function
// pointer, so fill cannot capture test state.
rr::Record with(void (*fill)(rr::Record&))
{
    rr::Record r;
    fill(r);
    return r;
}

TEST(RecordJson, EmptyRecordKeepsItsBytes)
{
    // A default Record with a RunEnd of status 0, exit code 0, an empty exit name and no lock held
    // is the smallest input. lockHolder comes from the fourth RunEnd field.
    const rr::Rendered r = rr::render_record({}, {0, 0, "", false}, kAt);
    // Comparing raw bytes pins key order and every null. With no start recorded, start and end
    // both take the written-at time, so durationMs is 0, and an empty exit name leaves
    // exitCodeMeaning null.
    EXPECT_EQ(
        r.line,
        R"({"schemaVersion":2,"package":{"fileName":null,"size":null,"releaseId":null,"vendorVersion":null,)"
        R"("frameworkVersion":null,"signature":null},"run":{"argv":[],"mode":"unknown","silent":false,"pid":4242,)"
        R"("lockHolder":false,"start":"2026-01-02T03:04:10.908Z","end":"2026-01-02T03:04:10.908Z",)"
        R"("durationMs":0,"status":0,"exitCode":0,"exitCodeMeaning":null,"rebootRequired":false,)"
        R"("rebootRequested":false,"powerCycleRequired":false,"controllerResetSent":false,"error":null,)"
        R"("interrupted":null,"declined":null},"system":{"hostName":"host-1","systemId":null,)"
        R"("productName":null,"serviceTag":null,"biosVersion":null,"operatingSystem":null},)"
        R"("applicability":{"status":null,"message":null,"stage":null,"lockdown":null,"identityModule":null},)"
        R"("devices":[],"devicesLeftOut":[],"unmatchedUpdateResults":[],"plugin":{"inventory":null,)"
        R"("update":null},"logs":{"main":"/logs/main.log","package":"/logs/pkg.log"}})");
    // The document form may lay the text out differently from the line, but it must hold the same
    // JSON value.
    EXPECT_EQ(json::parse(r.document), json::parse(r.line));
}

TEST(RecordJson, RecordInDocumentOut)
{
    // One table row holds the record and run end to render, plus the value expected at each listed
    // JSON pointer. Keys that are not listed are not checked.
    struct Case {
        const char* name;
        rr::Record record;
        rr::RunEnd end;
        std::vector<std::pair<const char*, json>> expected; // JSON pointer, value
    };
    // Among the rows, status 185 with no recorded error takes its error text from the status.
    // Status 2 counts as a success, so it nulls a recorded error yet still sets rebootRequired.
    const std::vector<Case> cases = {
        {"a started run has its start, end and duration",
         with([](rr::Record& r) {
             // With a start set, end is the written-at time, so durationMs is 5230 (kAt minus
             // kStart). exitCodeMeaning is the text inside the parentheses of the exit name.
             r.start = kStart;
             r.argv = {"-q"};
             r.mode = "silent";
             r.silent = true;
         }),
         {0, 0, "Exit code = 0 (Success)", true},
         {{"/run/start", "2026-01-02T03:04:05.678Z"},
          {"/run/end", "2026-01-02T03:04:10.908Z"},
          {"/run/durationMs", 5230},
          {"/run/mode", "silent"},
          {"/run/lockHolder", true},
          {"/run/exitCodeMeaning", "Success"}}},
        {"a failure without a reason takes one from the status",
         {},
         {185, 5, "Exit Code = 5 (Qualification error)", true},
         {{"/run/error", "Lockdown mode is enabled"}, {"/run/exitCodeMeaning", "Qualification error"}}},
        {"a success hides the recorded reason, status 2 implies a reboot",
         with([](rr::Record& r) { r.error = "first"; }),
         {2, 2, "Exit Code = 2 (Reboot required)", true},
         {{"/run/error", nullptr}, {"/run/rebootRequired", true}, {"/run/powerCycleRequired", false}}},
        {"an interruption names the signal and the skipped steps",
         with([](rr::Record& r) {
             // Both the signal number and its name appear under run.interrupted, followed by the
             // skipped steps in order. Without an interruption, interrupted stays null.
             r.interrupted_by = SIGTERM;
             r.skipped_steps = {"activation rules", "reboot"};
         }),
         {0, 0, "", true},
         {{"/run/interrupted",
           {{"signal", SIGTERM}, {"signalName", "SIGTERM"}, {"skippedSteps", {"activation rules", "reboot"}}}}}},
        {"system, operating system known in part, gates",
         with([](rr::Record& r) {
             // Empty strings render as null here: the third system field gives serviceTag null,
             // and the empty middle OS field gives majorVersion null.
             r.system = {"0A1B", "Server 740", "", "1.2.3"};
             r.operating_system = run_facts::OperatingSystem{"Debian", "", "64-bit"};
             // A lockdown of false renders as the string "disabled". Because no message is set,
             // applicability.message stays null.
             r.lockdown = false;
             r.identity_module = "allowed";
             r.validation_status = 5;
             r.validation_stage = "os";
         }),
         {5, 5, "", true},
         {{"/system/systemId", "0A1B"},
          {"/system/serviceTag", nullptr},
          {"/system/operatingSystem", {{"vendor", "Debian"}, {"majorVersion", nullptr}, {"architecture", "64-bit"}}},
          {"/applicability",
           {{"status", 5},
            {"message", nullptr},
            {"stage", "os"},
            {"lockdown", "disabled"},
            {"identityModule", "allowed"}}}}},
        {"plugin runs split the wait status into exit status and signal",
         with([](rr::Record& r) {
             // The third field is a raw wait status: 3 << 8 is a normal exit with status 3, so
             // exitStatus is 3 and signal is null. The 600 becomes timeLimitSeconds.
             r.inventory_run = rr::PluginRun{"./plugin -i", 30, 3 << 8, 12, 4096, 0, 600};
             // A raw status equal to SIGKILL means death by that signal, so exitStatus is null.
             // With only six fields given, timeLimitSeconds renders null.
             r.update_run = rr::PluginRun{"./plugin -u", 31, SIGKILL, 3000, 0, 17};
         }),
         {1, 1, "", true},
         {{"/plugin/inventory",
           {{"command", "./plugin -i"},
            {"outcome", 30},
            {"exitStatus", 3},
            {"signal", nullptr},
            {"durationMs", 12},
            {"outputBytes", 4096},
            {"errorOutputBytes", 0},
            {"timeLimitSeconds", 600}}},
          {"/plugin/update/exitStatus", nullptr},
          {"/plugin/update/signal", SIGKILL},
          {"/plugin/update/errorOutputBytes", 17},
          {"/plugin/update/timeLimitSeconds", nullptr}}},
        {"devices with a package-wide result, left-out devices",
         with([](rr::Record& r) {
             // A comparison of 1 renders "newer" and 0 renders "same". A nullopt component id and
             // an empty fqdd both render null.
             r.devices = {{"NIC", "NIC.1", 101, "1.0", "2.0", 1}, {"Disk", "", std::nullopt, "2.0", "2.0", 0}};
             // Left-out devices go into their own list, keeping the reason text as given.
             r.left_out = {{"BIOS", "", 159, "not-matched"}};
             // An update result with an empty name applies to every device: each one gets its
             // status messages, "success" and updateMatch "package".
             r.updates = {{"", true, {"package updated"}}};
         }),
         {0, 0, "", true},
         {{"/devices/0",
           {{"name", "NIC"},
            {"fqdd", "NIC.1"},
            {"componentId", 101},
            {"installedVersion", "1.0"},
            {"packageVersion", "2.0"},
            {"comparison", "newer"},
            {"updateResult", "success"},
            {"statusMessages", {"package updated"}},
            {"updateMatch", "package"}}},
          {"/devices/1/comparison", "same"},
          {"/devices/1/fqdd", nullptr},
          {"/devicesLeftOut",
           json::array({{{"name", "BIOS"}, {"fqdd", nullptr}, {"componentId", 159}, {"reason", "not-matched"}}})}}},
        {"invalid UTF-8 becomes U+FFFD",
         with([](rr::Record& r) {
             // A lone lead byte at the end and a stray 0xFF byte each turn into one U+FFFD (EF BF
             // BD), so the output stays valid UTF-8.
             r.argv = {"caf\xc3"};
             r.declined = "no\xff";
         }),
         {0, 0, "", true},
         {{"/run/argv/0", "caf\xEF\xBF\xBD"}, {"/run/declined", "no\xEF\xBF\xBD"}}},
    };
    // Each case renders with the same kAt. The line is parsed once, checked against the document,
    // then probed at each pointer, with the pointer printed on a mismatch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rr::Rendered r = rr::render_record(c.record, c.end, kAt);
        const json doc = json::parse(r.line);
        EXPECT_EQ(json::parse(r.document), doc);
        // at() throws on a missing pointer, so an absent key fails the case instead of comparing
        // against null.
        for (const auto& [pointer, value] : c.expected)
            EXPECT_EQ(doc.at(json::json_pointer(pointer)), value) << pointer;
    }
}

} // namespace
