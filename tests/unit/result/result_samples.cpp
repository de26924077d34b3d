// Writes the records of typical runs into the folder given as the only
// argument, one "{case}.json" each, for the schema check.
#include <cstdio>
#include <string>

#include "qr_result_record/result_record.h"
#include "qr_result_record/result_writer.h"
#include "util/file_io.h"

namespace rr = result_record;

namespace
{

void fill_update_run()
{
    CommandLineOptions o;
    o.silent = true;
    rr::begin_run({"-q", "-r"}, o, "23.12.02.391");
    rr::set_package_identity("ABC12", "2.0.1");
    rr::set_signature({"verified", "0123456789abcdef", ""});
    rr::set_system("0A1B", "Server 740", "TAG123", "1.2.3");
    rr::set_operating_system("Debian", "12", "64-bit");
    rr::set_lockdown(false);
    rr::set_identity_module("not-installed");
    rr::set_applicability(0, "", "dependencies");
    rr::set_devices({{"NIC", "NIC.Slot.1-1", 101, "1.0.0", "2.0.1", 1}}, {{"BIOS", "", 159, "not-matched"}});
    rr::set_inventory_run({"./plugin -i", 30, 0, 120, 2048});
    rr::set_update_run({"./plugin -u", 30, 0, 4500, 512});
    rr::set_device_updates({{"NIC", true, {"Update successful"}}});
    rr::set_reboot_requested();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: result_samples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct Sample {
        const char* name;
        void (*fill)();
        rr::RunEnd end;
    };
    const Sample samples[] = {
        {"empty", [] {}, {0, 0, "", false}},
        {"help",
         [] {
             CommandLineOptions o;
             o.help = true;
             rr::begin_run({"-h"}, o, "23.12.02.391");
         },
         {0, 0, "Exit code = 0 (Success)", true}},
        {"refused",
         [] {
             CommandLineOptions o;
             o.silent = true;
             rr::begin_run({"-q"}, o, "23.12.02.391");
         },
         {176, 1, "Exit Code = 1 (Failure)", false}},
        {"update-reboot", fill_update_run, {6, 6, "Exit Code = 6 (Rebooting System)", true}},
        {"update-killed",
         [] {
             fill_update_run();
             rr::set_update_run({"./plugin -u", 31, 9, 600000, 0});
             rr::set_device_updates({{"", false, {}}});
             rr::set_error("Update execution failed");
         },
         {1, 1, "Exit Code = 1 (Failure)", true}},
        {"bad-bytes",
         [] {
             CommandLineOptions o;
             o.extract_given = true;
             rr::begin_run({"--extract", "/tmp/\xff\xfe"}, o, "23.12.02.391");
             rr::set_error("cannot create /tmp/\xff\xfe");
         },
         {142, 1, "Exit Code = 1 (Failure)", true}},
    };
    int failures = 0;
    for (const Sample& s : samples) {
        rr::reset_for_tests();
        s.fill();
        rr::Rendered r = rr::render(s.end);
        failures += !util::write_file(folder + "/" + s.name + ".json", r.document + "\n");
        failures += !util::write_file(folder + "/" + s.name + ".jsonl", r.line + "\n");
    }
    return failures == 0 ? 0 : 1;
}
