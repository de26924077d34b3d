// Payload relocation and the framework rollback decision.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flows_test_support.h"
#include "qr_cmd_handler/cmd_rollback.h"
#include "util/file_io.h"

using namespace flowstest;
namespace fs = std::filesystem;

namespace
{

// Fixture for move_payload_dir and the rollback helpers; every test builds its payload below the
// fixture's work folder.
class RollbackTest : public FlowTest
{
  protected:
    // A working folder whose payload holds the given files ("name" or "dir/name").
    PackageContext with_payload(const std::vector<std::string>& files)
    {
        // The payload folder is created even for an empty list, so an empty payload still exists
        // for the move to remove.
        fs::create_directories(work.file("payload"));
        for (const std::string& f : files) {
            // Parent folders come first, so entries such as fw/b.bin can be written.
            fs::create_directories(fs::path(work.file("payload/" + f)).parent_path());
            work.write("payload/" + f, "content of " + f);
        }
        PackageContext package;
        package.working_folder = work.path();
        return package;
    }
    // A sorted copy, so comparisons do not depend on directory listing order.
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
};

} // namespace

TEST_F(RollbackTest, RelocationByConfigurationAndGeneration)
{
    struct Case {
        const char* name;
        bool copy_required;
        uint8_t generation;
        std::vector<std::string> payload;
        std::vector<std::string> entries; // sorted
        std::vector<std::string> files;   // below the working folder afterwards, sorted
        const char* logged;
    };
    // Without CopyRequired nothing moves and entries keep the payload/ prefix. With it, older
    // systems move the files and remove payload, while 17G systems copy them and keep payload.
    const Case cases[] = {
        {"nothing moved without CopyRequired",
         false,
         kGenerationOlder,
         {"a.bin", "fw/b.bin"},
         {"payload/a.bin", "payload/fw/b.bin"},
         {"payload/a.bin", "payload/fw/b.bin"},
         nullptr},
        {"moved on older systems",
         true,
         kGenerationOlder,
         {"a.bin", "fw/b.bin"},
         {"a.bin", "fw/b.bin"},
         {"a.bin", "fw/b.bin"},
         "move_payload_dir() - End"},
        {"copied on 17G systems",
         true,
         kGeneration17G,
         {"a.bin", "fw/b.bin"},
         {"a.bin", "fw/b.bin"},
         {"a.bin", "fw/b.bin", "payload/a.bin", "payload/fw/b.bin"},
         "System is 17G Copying the contents of the payload directory."},
        {"empty payload is still removed", true, kGenerationOlder, {}, {}, {}, "move_payload_dir() - End"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers from the previous case are removed, both inside payload and where a move would
        // have put them.
        fs::remove_all(work.file("payload"));
        fs::remove_all(work.file("fw"));
        fs::remove(work.file("a.bin"));
        set_generation(c.generation);
        PackageContext package = with_payload(c.payload);
        CurrentDirectory cwd(work.path());
        // false means no failure, in every case here.
        EXPECT_FALSE(move_payload_dir(package, c.copy_required));
        EXPECT_EQ(sorted(package.payload_files), c.entries);
        EXPECT_EQ(files_below(work.path()), c.files);
        if (c.logged) {
            EXPECT_TRUE(log.has_entry(c.logged));
        }
        // payload survives only when nothing was relocated or when a 17G copy ran.
        EXPECT_EQ(fs::exists(work.file("payload")), !c.copy_required || c.generation == kGeneration17G);
    }
    // Each collected entry is logged with a vector:: prefix.
    EXPECT_TRUE(log.has_entry("vector::fw/b.bin"));
}

TEST_F(RollbackTest, MoveMergesIntoAnExistingFolderAndReportsFailures)
{
    set_generation(kGenerationOlder);
    PackageContext package = with_payload({"fw/b.bin", "x"});
    fs::create_directories(work.file("fw"));
    work.write("fw/old.txt", "kept"); // merged into, not replaced
    // A folder already stands where payload/x, a file, has to go, so moving that file fails with
    // Is a directory.
    fs::create_directories(work.file("x/inside"));
    CurrentDirectory cwd(work.path());
    // true reports the failed move, while the other files still arrive.
    EXPECT_TRUE(move_payload_dir(package, true));
    EXPECT_EQ(files_below(work.file("fw")), (std::vector<std::string>{"b.bin", "old.txt"}));
    EXPECT_EQ(util::read_file(work.file("fw/b.bin")).value_or(""), "content of fw/b.bin");
    EXPECT_TRUE(log.has_entry("move_payload_dir() - Move file from " + work.file("payload/x") + " to " +
                              work.file("x") + " failed. Error code is:Is a directory"));
    EXPECT_TRUE(log.has({"move_payload_dir() - End", "Moving the contents of the payload directory failed."}));
    EXPECT_FALSE(fs::exists(work.file("payload"))); // removed whatever failed

    // The copy of a 17G system stops at the first file it cannot write, also
    // in a sub-folder.
    set_generation(kGeneration17G);
    // Once at the top and once in a sub-folder, the destination is a folder where the copy needs
    // to write a file.
    for (const std::string x : {"x", "d/x"}) {
        SCOPED_TRACE(x);
        fs::remove_all(work.file("payload"));
        fs::create_directories(work.file(x + "/inside"));
        package = with_payload({x});
        EXPECT_TRUE(move_payload_dir(package, true));
        EXPECT_TRUE(
            log.has({"copy_dir() - Copy file from " + work.file("payload/" + x) + " to " + work.file(x) + " failed.",
                     "Copy the contents of the payload directory failed."}));
    }
}

// Links the plugin left in the payload move as themselves, to their own
// place: never onto what they point at, never taking along what a linked
// folder holds.
TEST_F(RollbackTest, LinksInThePayloadMoveAsThemselves)
{
    set_generation(kGenerationOlder);
    PackageContext package = with_payload({"fw/b.bin", "fw/sub/c.bin"});
    fs::create_directories(work.file("fw"));
    work.write("fw/old.txt", "kept"); // the folder is merged, link by link
    fs::create_directories(work.file("outside/elsewhere"));
    work.write("outside/victim", "victim");
    work.write("outside/elsewhere/kept", "kept");
    // An absolute link out of the tree, a link to a sibling and a link one level up; each must
    // arrive as a link with its target text unchanged.
    ASSERT_EQ(::symlink(work.file("outside/victim").c_str(), work.file("payload/fw/abs").c_str()), 0);
    ASSERT_EQ(::symlink("b.bin", work.file("payload/fw/rel").c_str()), 0);
    ASSERT_EQ(::symlink("../b.bin", work.file("payload/fw/sub/up").c_str()), 0);
    fs::create_directories(work.file("linked"));
    work.write("linked/there", "there");
    // payload/linked points at an outside folder, while a real folder named linked already exists
    // at the destination.
    ASSERT_EQ(::symlink(work.file("outside/elsewhere").c_str(), work.file("payload/linked").c_str()), 0);
    CurrentDirectory cwd(work.path());
    EXPECT_TRUE(move_payload_dir(package, true)); // the linked folder cannot replace "linked"
    // Nothing reached through a link was written or replaced.
    EXPECT_EQ(util::read_file(work.file("outside/victim")).value_or(""), "victim");
    EXPECT_FALSE(fs::is_symlink(work.file("outside/victim")));
    EXPECT_EQ(util::read_file(work.file("outside/elsewhere/kept")).value_or(""), "kept");
    EXPECT_EQ(util::read_file(work.file("fw/b.bin")).value_or(""), "content of fw/b.bin");
    EXPECT_FALSE(fs::is_symlink(work.file("fw/b.bin")));
    EXPECT_EQ(util::read_file(work.file("fw/sub/c.bin")).value_or(""), "content of fw/sub/c.bin");
    for (const char* link : {"fw/abs", "fw/rel", "fw/sub/up"})
        EXPECT_TRUE(fs::is_symlink(work.file(link))) << link;
    // The relative target is kept as written, not resolved.
    EXPECT_EQ(fs::read_symlink(work.file("fw/sub/up")), "../b.bin");
    EXPECT_EQ(files_below(work.file("linked")), std::vector<std::string>{"there"});

    // Links the plugin left where the payload is to go are never moved or copied through.
    fs::remove_all(work.file("payload"));
    for (const char* f : {"fw2", "fw3"})
        fs::remove_all(work.file(f));
    package = with_payload({"fw2/x.bin", "fw3/sub/y.bin", "z.bin"});
    // fw2 is itself a link where the payload's fw2 folder is to go; fw3/sub is a link one level
    // down.
    ASSERT_EQ(::symlink(work.file("outside/elsewhere").c_str(), work.file("fw2").c_str()), 0);
    fs::create_directories(work.file("fw3"));
    work.write("fw3/kept", "kept");
    ASSERT_EQ(::symlink(work.file("outside/elsewhere").c_str(), work.file("fw3/sub").c_str()), 0);
    EXPECT_TRUE(move_payload_dir(package, true));
    // Only kept remains in the linked folder, so neither x.bin nor y.bin went through a link.
    EXPECT_EQ(files_below(work.file("outside/elsewhere")), std::vector<std::string>{"kept"});

    set_generation(kGeneration17G);
    fs::remove_all(work.file("payload"));
    package = with_payload({"z.bin"});
    fs::remove(work.file("z.bin"));
    // On 17G the destination z.bin is a link to victim; the copy replaces the link with a file and
    // succeeds.
    ASSERT_EQ(::symlink(work.file("outside/victim").c_str(), work.file("z.bin").c_str()), 0);
    EXPECT_FALSE(move_payload_dir(package, true)); // the link is replaced by the copy
    EXPECT_EQ(util::read_file(work.file("outside/victim")).value_or(""), "victim");
    EXPECT_FALSE(fs::is_symlink(work.file("z.bin")));
    EXPECT_EQ(util::read_file(work.file("z.bin")).value_or(""), "content of z.bin");
    fs::remove_all(work.file("payload"));
    package = with_payload({"fw2/x.bin"});
    EXPECT_TRUE(move_payload_dir(package, true)); // fw2 is a link: the copy fails
    EXPECT_EQ(files_below(work.file("outside/elsewhere")), std::vector<std::string>{"kept"});
}

TEST_F(RollbackTest, MissingOrLoopingPayload)
{
    set_generation(kGenerationOlder);
    PackageContext package;
    package.working_folder = work.path();
    package.payload_files = {"stale"};
    CurrentDirectory cwd(work.path());
    std::vector<std::string> list;
    // -1 when the payload folder cannot be read, here because it does not exist.
    EXPECT_EQ(collect_payload_files("payload", list), -1);
    EXPECT_FALSE(move_payload_dir(package, true)); // nothing to move is no failure
    EXPECT_TRUE(package.payload_files.empty());    // also what was there before
    EXPECT_TRUE(log.has({"move_payload_dir() - Begin", "move_payload_dir() - Failed to read the subdir content",
                         "move_payload_dir() - End"}));

    // A link back up the tree is walked once.
    package = with_payload({"a.bin"});
    // payload/loop points back at payload itself.
    ASSERT_EQ(::symlink(".", work.file("payload/loop").c_str()), 0);
    list.clear();
    // The loop is followed at most once: only a.bin is listed, and copy_dir copies only a.bin.
    EXPECT_EQ(collect_payload_files("payload", list), 0);
    EXPECT_EQ(list, std::vector<std::string>{"payload/a.bin"});
    EXPECT_FALSE(copy_dir(work.file("payload"), work.file("copy")));
    EXPECT_EQ(files_below(work.file("copy")), std::vector<std::string>{"a.bin"});
}

TEST_F(RollbackTest, DecisionTree)
{
    const std::string not_17g = "UpdRollBack through framework: 17G Redfish UpdRollBack is not supported, framework "
                                "need not rollback.";
    struct Case {
        const char* name;
        RollbackFacts facts;
        bool run;
        std::string message;
    };
    // Facts for a system that is not 17G, with a present and readable package of the given
    // category and rollback capability.
    auto nic = [](std::string category, bool capable) {
        RollbackFacts f;
        f.package_present = f.package_readable = true;
        f.lu_category = std::move(category);
        f.rollback_capable = capable;
        return f;
    };
    // Default RollbackFacts stand for an absent package; unreadable is present but not readable.
    RollbackFacts g17_no_config, g17_no_redfish, g17_redfish, attempted = nic("Network", true), absent, unreadable;
    g17_no_config.is_17g = g17_no_redfish.is_17g = g17_redfish.is_17g = true;
    g17_no_redfish.config_present = g17_redfish.config_present = true;
    g17_redfish.redfish_rollback_required = true;
    g17_no_config.attempted_by_plugin = true; // not consulted on 17G systems
    attempted.attempted_by_plugin = true;
    unreadable.package_present = true;
    // On 17G, only the configuration and its Redfish flag decide. Otherwise, a plugin attempt
    // stops the framework even for a capable NIC. A missing or unreadable package, a category
    // other than exactly Network or Fibre Channel, or missing capability each stop it with their
    // own message. Messages are compared exactly, double spaces included.
    const Case cases[] = {
        {"17G without configuration", g17_no_config, false, not_17g},
        {"17G without Redfish rollback", g17_no_redfish, false, not_17g},
        {"17G with Redfish rollback", g17_redfish, true,
         "UpdRollBack through framework: 17G Redfish UpdRollBack is supported, framework need to do rollback."},
        {"plugin attempted it", attempted, false,
         "UpdRollBack through framework: UpdRollBack done by IE module, framework need not rollback."},
        {"package absent", absent, false, "UpdRollBack through Framework:  Package.xml is absent."},
        {"package unreadable", unreadable, false,
         "UpdRollBack through Framework: isRollbackSupported(): XML parsing error."},
        {"lower-case network is not NIC", nic("network", true), false,
         "UpdRollBack through Framework:  Module is NOT-NIC, hence framework not attempting rollback."},
        {"NIC without rollback", nic("Fibre Channel", false), false,
         "UpdRollBack through Framework:  Rollback is not supported, hence not needed by framework."},
        {"NIC with rollback", nic("Network", true), true,
         "UpdRollBack through framework: Module is NIC and rollback supported but not attempted by IE."},
        {"Fibre Channel with rollback", nic("Fibre Channel", true), true,
         "UpdRollBack through framework: Module is NIC and rollback supported but not attempted by IE."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RollbackDecision d = decide_framework_rollback(c.facts);
        EXPECT_EQ(d.run_tool, c.run);
        EXPECT_EQ(d.message, c.message);
    }
}

TEST_F(RollbackTest, RollbackListFile)
{
    // An empty list writes nothing and returns true.
    EXPECT_TRUE(write_rollback_list(work.path(), {}));
    EXPECT_FALSE(fs::exists(work.file("UpdRollBack.lst")));

    work.write("UpdRollBack.lst", "an older, longer list\n");
    // false on success. The older, longer content is fully replaced, with each entry written as ./
    // plus its path on a line of its own.
    EXPECT_FALSE(write_rollback_list(work.path(), {"a.bin", "payload/fw/b.bin"}));
    EXPECT_EQ(util::read_file(work.file("UpdRollBack.lst")).value_or(""), "./a.bin\n./payload/fw/b.bin\n");

    // A folder that does not exist makes the file creation fail: true, and an error in the log.
    EXPECT_TRUE(write_rollback_list(work.file("missing"), {"a.bin"}));
    EXPECT_TRUE(log.has_entry("Error creating file UpdRollBack.lst"));

    // A link the plugin left at the name is never written through.
    work.write("victim", "keep");
    fs::remove(work.file("UpdRollBack.lst"));
    // The list name is a link to victim; the write is refused, true is returned and victim keeps
    // its content.
    fs::create_symlink(work.file("victim"), work.file("UpdRollBack.lst"));
    EXPECT_TRUE(write_rollback_list(work.path(), {"a.bin"}));
    EXPECT_EQ(util::read_file(work.file("victim")).value_or(""), "keep");
    EXPECT_TRUE(log.has_entry("UpdRollBack.lst is a symbolic link; it is not written through"));
}

TEST_F(RollbackTest, FrameworkRollbackReadsWhatItsBranchNeeds)
{
    // On a 17G system an unreadable configuration counts as no Redfish rollback.
    set_generation(kGeneration17G);
    PackageContext package;
    package.working_folder = work.path();
    package.payload_files = {"a.bin"};
    // A cut-short configuration that fails to parse. rollback_attempt.txt is present here and
    // removed before the older-system run, which then reports the rollback as not attempted by IE.
    work.write("PIEConfig.xml", "<PIEConfig");
    work.write("rollback_attempt.txt", "");
    framework_rollback(package);
    // Counts PIEConfig.xml parse entries from the first failed parse onward, so the count rises
    // whenever the configuration is read again.
    auto parses = [this] {
        std::string text = log.debug_log();
        size_t n = 0;
        for (size_t at = text.find("\n\nParsing PIEConfig.xml Failed with error "); at != std::string::npos;
             at = text.find("\n\nParsing PIEConfig.xml", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(parses(), 1u);
    EXPECT_TRUE(log.has_entry(
        "UpdRollBack through framework: 17G Redfish UpdRollBack is not supported, framework need not rollback."));

    // On older systems the configuration is not read, the package is.
    set_generation(kGenerationOlder);
    fs::remove(work.file("rollback_attempt.txt"));
    work.write("package.xml", package_xml("<LUCategory value=\"Network\"/><FMPWrappers><FMPWrapperInformation "
                                          "identifier=\"f\"><Update rollback=\"true\"/></FMPWrapperInformation>"
                                          "</FMPWrappers>"));
    framework_rollback(package);
    // Still 1: the older-system branch did not read the configuration.
    EXPECT_EQ(parses(), 1u);
    EXPECT_TRUE(
        log.has_entry("UpdRollBack through framework: Module is NIC and rollback supported but not attempted by IE."));
    // The NIC branch wrote the payload list for the tool.
    EXPECT_EQ(util::read_file(work.file("UpdRollBack.lst")).value_or(""), "./a.bin\n");
}

TEST_F(RollbackTest, RollbackToolOutcomeLogged)
{
    logger_set_temp_folder_path(work.path());
    struct Case {
        const char* script; // nullptr: no tool in the folder
        const char* logged;
    };
    // A tool that copies the list it was given and exits 0, one that exits 3, and no tool at all,
    // which logs return code 35.
    const Case cases[] = {
        {"cat UpdRollBack.lst > received.lst; exit 0", "UpdRollBack through framework: Sucessful with exit code: 0"},
        {"exit 3", "UpdRollBack through framework: Command Failed with exit Code:  3"},
        {nullptr, "UpdRollBack through framework: Command Failed. Return Code:  35"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        fs::remove(work.file("UpdRollBack"));
        if (c.script) {
            work.write("UpdRollBack", std::string("#!/bin/sh\n") + c.script + "\n");
            ::chmod(work.file("UpdRollBack").c_str(), 0755);
        }
        // The list is rewritten before each run, so every tool has one to read.
        write_rollback_list(work.path(), {"fw/a.bin"});
        run_rollback_tool();
        EXPECT_TRUE(log.has_entry(c.logged));
    }
    // Only the first tool copied the list, so received.lst holds exactly what write_rollback_list
    // wrote.
    EXPECT_EQ(util::read_file(work.file("received.lst")).value_or(""), "./fw/a.bin\n");
    // Resets the logger's temp folder so later tests do not write into this one.
    logger_set_temp_folder_path("");
}
