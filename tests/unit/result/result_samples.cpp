// Writes the records of typical runs into the folder given as the only
// argument, one "{case}.json" each, for the schema check.
#include <cstdio>
#include <string>

#include "qr_result_record/record_json.h"
#include "util/file_io.h"

namespace rr = result_record;

namespace
{

// Builds the common start of a record: the given argv, mode and silent flag, the current
// wall-clock time as its start, and fixed file facts shared by every sample built from it.
rr::Record started(std::vector<std::string> argv, const char* mode, bool silent)
{
    rr::Record r;
    r.argv = std::move(argv);
    r.mode = mode;
    r.silent = silent;
    r.start = std::chrono::system_clock::now();
    r.file_name = "Network_Firmware_ABC12.BIN";
    r.file_size = 4194304;
    r.framework_version = "23.12.02.391";
    return r;
}

// Adds a complete update run on top of started(): a verified signature, system and OS facts, one
// device updated and one left out as not matched, and both plugin runs. The "update-reboot" sample
// uses it as is, and "update-killed" starts from it.
rr::Record update_run()
{
    rr::Record r = started({"-q", "-r"}, "silent", true);
    r.release_id = "ABC12";
    r.vendor_version = "2.0.1";
    r.signature = rr::Signature{"verified", "0123456789abcdef", ""};
    r.system = {"0A1B", "Server 740", "TAG123", "1.2.3"};
    r.operating_system = run_facts::OperatingSystem{"Debian", "12", "64-bit"};
    r.lockdown = false;
    r.identity_module = "not-installed";
    r.validation_status = 0;
    r.validation_stage = "dependencies";
    r.devices = {{"NIC", "NIC.Slot.1-1", 101, "1.0.0", "2.0.1", 1}};
    r.left_out = {{"BIOS", "", 159, "not-matched"}};
    r.inventory_run = rr::PluginRun{"./plugin -i", 30, 0, 120, 2048};
    r.update_run = rr::PluginRun{"./plugin -u", 30, 0, 4500, 512};
    r.updates = {{"NIC", true, {"Update successful"}}};
    r.reboot_requested = true;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the output folder, is accepted; anything else prints usage and exits
    // with 2, which keeps it apart from the 1 returned for failed writes.
    if (argc != 2) {
        std::fprintf(stderr, "usage: result_samples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct Sample {
        const char* name;
        rr::Record (*record)();
        rr::RunEnd end;
    };
    // Each sample pairs a name, a function building its record and the end handed to the renderer;
    // "empty" renders a default Record with an all-zero end.
    const Sample samples[] = {
        {"empty", [] { return rr::Record{}; }, {0, 0, "", false}},
        {"help", [] { return started({"-h"}, "help", false); }, {0, 0, "Exit code = 0 (Success)", true}},
        {"refused", [] { return started({"-q"}, "silent", true); }, {176, 1, "Exit Code = 1 (Failure)", false}},
        {"update-reboot", update_run, {6, 6, "Exit Code = 6 (Rebooting System)", true}},
        {"update-killed",
         [] {
             // Starts from the full update run, then replaces the update plugin run, leaves a
             // single blank update entry and sets an error.
             rr::Record r = update_run();
             r.update_run = rr::PluginRun{"./plugin -u", 31, 9, 600000, 0};
             r.updates = {{"", false, {}}};
             r.error = "Update execution failed";
             return r;
         },
         {1, 1, "Exit Code = 1 (Failure)", true}},
        {"bad-bytes",
         [] {
             // The escaped bytes go into both argv and the error text, so the output shows how
             // such bytes in strings are rendered.
             rr::Record r = started({"--extract", "/tmp/\xff\xfe"}, "extract", false);
             r.error = "cannot create /tmp/\xff\xfe";
             return r;
         },
         {142, 1, "Exit Code = 1 (Failure)", true}},
    };
    // One WrittenAt is shared by every sample, so the samples differ only in their record and end.
    const rr::WrittenAt at{std::chrono::system_clock::now(),
                           5230,
                           4242,
                           "host-1",
                           "/var/log/vorn/update/main.log",
                           "/var/log/vorn/update/Network_Firmware_ABC12.log"};
    int failures = 0;
    for (const Sample& s : samples) {
        // render_record gives two forms: document goes to "{name}.json" and line to
        // "{name}.jsonl", each followed by a line feed.
        rr::Rendered r = rr::render_record(s.record(), s.end, at);
        // Each failed write adds one to failures without stopping the loop, so every sample is
        // still attempted.
        failures += !util::write_file(folder + "/" + s.name + ".json", r.document + "\n");
        failures += !util::write_file(folder + "/" + s.name + ".jsonl", r.line + "\n");
    }
    return failures == 0 ? 0 : 1;
}
