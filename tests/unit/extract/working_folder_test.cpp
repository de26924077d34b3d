/*
 * Tests for the working folder of the self-extracting package: picking a temporary base from
 * TMPDIR, judging each base, making a UUID-named folder inside a private parent, passing over
 * noexec mounts, deleting without entering mounts, copying l64 files up, setting execute bits and
 * preparing the whole release-mode folder. Tests that change TMPDIR save it first and restore it
 * at the end. Tests that mount file systems run in a child with a mount namespace of its own and
 * skip when the child returns 77. The login name lookup, free space and create_dir_checked are
 * tested here too.
 */
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "private_mounts.h"
#include "qr_common_utility/create_dir_checked.h"
#include "qr_common_utility/own_executable.h"
#include "qr_selfextractable/model/extract/kit_size.h"
#include "qr_selfextractable/model/extract/working_folder.h"
#include "test_folder.h"
#include "util/file_io.h"
#include "zip_builder.h"

namespace
{

// Lower-case hyphenated version-4 UUID (no std::regex: GCC 12 warns about it in sanitizer builds).
bool is_uuid_v4(const std::string& s)
{
    // The textual form is 32 hex digits plus 4 dashes, 36 characters in all.
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // Dashes at 8, 13, 18 and 23 split the groups 8-4-4-4-12. Every other position must be a
        // lower-case hex digit, so upper-case input is refused.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
            return false;
    }
    // Position 14 holds the version digit, which must be 4. Position 19 holds the variant digit,
    // one of 8, 9, a or b.
    return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

// Unset TMPDIR gives "/tmp". An absolute folder comes back unchanged, even when it does not exist
// yet. An empty, relative, linked or non-UTF-8 value gives "", which means the value is refused.
TEST(WorkingFolder, TempBaseFollowsTheTmpdirRules)
{
    testsupport::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    struct Case {
        const char* label;
        std::optional<std::string> tmpdir;
        std::string want;
    } cases[] = {
        {"unset", std::nullopt, "/tmp"},
        {"absolute folder", dir / "real", dir / "real"},
        {"missing absolute folder", dir / "new/sub", dir / "new/sub"},
        {"empty", "", ""},
        {"relative", "relative/dir", ""},
        {"symbolic link", dir / "link", ""},
        {"symbolic link with trailing slash", dir / "link/", ""},
        {"not UTF-8", "/tmp/\xff\xfe", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // nullptr plays the part of an unset variable.
        EXPECT_EQ(temp_folder_base(c.tmpdir ? c.tmpdir->c_str() : nullptr), c.want);
    }
    // The base, a slash, then 36 UUID characters; substr(6) drops the six characters of "/base/".
    const std::string with_base = unique_temp_folder_path("/base");
    EXPECT_TRUE(is_uuid_v4(with_base.substr(6))) << with_base;
    EXPECT_EQ(with_base.substr(0, 6), "/base/");
    // With an empty base the path is the bare UUID, and two calls give different paths.
    const std::string bare = unique_temp_folder_path("");
    EXPECT_TRUE(is_uuid_v4(bare)) << bare;
    EXPECT_NE(bare, unique_temp_folder_path(""));
}

TEST(WorkingFolder, CreatesTheUniqueFolderBelowTmpdir)
{
    testsupport::TempDir dir;
    // The value is copied into a string before setenv, because setenv may invalidate the pointer
    // getenv returned.
    const char* saved = ::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    ::setenv("TMPDIR", (dir / "base").c_str(), 1);
    std::string folder;
    // 0 means success, with the new folder's path stored in folder.
    EXPECT_EQ(compuate_space_and_extract(&folder), 0);
    // dir.path().size() + 6 covers the six characters of "/base/".
    EXPECT_EQ(folder.substr(0, dir.path().size() + 6), dir / "base/");
    // umask can only be read by setting it, so 022 is set and the old mask is put straight back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // The folder is a directory with mode 01555 less the umask bits. With umask 022 that is
    // 041555: sticky, readable and searchable by all, writable by none.
    EXPECT_EQ(mode_of(folder), (040000 | (01555 & ~mask)));
    // Inside a fresh private parent: no other user reaches the folder.
    const std::string parent = folder.substr(0, folder.rfind('/'));
    // 18 is 6 for "/base/" plus 12 for "vorn-update.".
    EXPECT_EQ(parent.substr(0, dir.path().size() + 18), dir / "base/vorn-update.");
    // The parent's mode is exactly 0700 whatever the umask is.
    EXPECT_EQ(mode_of(parent), 040700u);
    delete_tmp_folder(folder);
    // Deleting the folder takes its private parent with it, so the base is left empty.
    EXPECT_EQ(mode_of(parent), 0u);
    EXPECT_TRUE(tree(dir / "base").empty());

    ::setenv("TMPDIR", "/proc/self/no-such-folder", 1);
    // No folder can be made below /proc/self, and the result is status 114.
    EXPECT_EQ(compuate_space_and_extract(&folder), 114);
    if (saved)
        ::setenv("TMPDIR", saved_value.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(WorkingFolder, BaseMustBeRootOwnedClosedAndAbleToRunPrograms)
{
    testsupport::TempDir dir;
    for (const char* name : {"private", "sticky", "open", "other"})
        ASSERT_EQ(::mkdir((dir / name).c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    ASSERT_EQ(::symlink((dir / "private").c_str(), (dir / "link").c_str()), 0);
    ASSERT_TRUE(util::write_file(dir / "file", "x"));
    // chown to uid 65534 needs root. Without root, "other" stays owned by the test user and is
    // expected to count as Fit.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "other").c_str(), 65534, 65534), 0);
    }
    // The sticky 01777 folder is Fit but the plain 0777 one is OpenToOthers, so a world-writable
    // base needs the sticky bit. A symbolic link counts as NotDirectory, so links are not
    // followed.
    struct Case {
        std::string base;
        WorkBaseFit want;
    } cases[] = {
        {dir / "private", WorkBaseFit::Fit},
        {dir / "sticky", WorkBaseFit::Fit},
        {dir / "open", WorkBaseFit::OpenToOthers},
        {dir / "missing", WorkBaseFit::Missing},
        {dir / "file", WorkBaseFit::NotDirectory},
        {dir / "link", WorkBaseFit::NotDirectory},
        {dir / "other", root ? WorkBaseFit::NotRootOwned : WorkBaseFit::Fit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(check_work_base(c.base), c.want);
    }
    // With no TMPDIR the candidates are these three bases, in this order.
    const auto candidates = work_base_candidates(nullptr);
    EXPECT_EQ(candidates, (std::vector<std::string>{"/tmp", "/var/tmp", "/var/log/vorn/updatepackage"}));
}

// A base on a noexec mount (as hardened servers mount "/tmp") is passed over
// for the next one, and the log says so; with every base noexec the run stops
// with a message naming the mount option and TMPDIR. Runs in a child with a
// mount namespace of its own.
TEST(WorkingFolder, NoexecBaseFallsBackOrStopsClearly)
{
    testsupport::TempDir dir;
    // The lambda's result becomes the child's status: 0 when every step passes, 77 when mounting
    // is not possible, and any other number names the step that failed.
    const int rc = testsupport::in_private_mounts([&]() -> int {
        for (const char* name : {"noexec", "noexec2", "exec"}) {
            if (::mkdir((dir / name).c_str(), 0755) != 0)
                return 10;
        }
        // Mode 1777 lets the tmpfs pass the ownership and openness checks, so noexec is the only
        // thing wrong with it.
        for (const char* name : {"noexec", "noexec2"})
            if (::mount("tmpfs", (dir / name).c_str(), "tmpfs", MS_NOEXEC, "mode=1777") != 0)
                return 77;
        if (check_work_base(dir / "noexec") != WorkBaseFit::NoExec)
            return 11;
        testsupport::LogCapture logs;
        std::string folder, problem;
        // The first base is noexec and the second is not, so the folder goes to the second and the
        // log names both.
        if (create_working_folder({dir / "noexec", dir / "exec"}, &folder, &problem) != 0)
            return 12;
        if (folder.rfind(dir / "exec/vorn-update.", 0) != 0)
            return 13;
        if (logs.main_log().find("No working folder in " + (dir / "noexec") +
                                 " is on a file system mounted with the noexec option") == std::string::npos ||
            logs.main_log().find("The working folder goes to " + (dir / "exec") + " instead") == std::string::npos)
            return 14;
        delete_tmp_folder(folder);
        if (!tree(dir / "exec").empty())
            return 15;
        // With every base noexec or missing the result is 114. The problem text names the mount
        // option, TMPDIR and the last noexec base tried.
        if (create_working_folder({dir / "noexec", dir / "noexec2", dir / "missing"}, &folder, &problem) != 114)
            return 16;
        if (problem.find("noexec option") == std::string::npos || problem.find("TMPDIR") == std::string::npos ||
            problem.find(dir / "noexec2") == std::string::npos)
            return 17;
        // The refused bases keep no leftover parent folders.
        if (!tree(dir / "noexec").empty() || !tree(dir / "noexec2").empty())
            return 18;
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

// What a plugin mounts inside the working folder and leaves behind (a bind
// mount of a system folder, a tmpfs) is not emptied with it: the mount point
// and the folders holding it stay, and the deletion says so.
TEST(WorkingFolder, DeletionNeverEntersAMount)
{
    testsupport::TempDir dir;
    const int rc = testsupport::in_private_mounts([&]() -> int {
        const std::string base = dir / "base", victim = dir / "victim";
        if (::mkdir(base.c_str(), 0755) != 0 || ::mkdir(victim.c_str(), 0755) != 0)
            return 10;
        util::write_file(victim + "/keep", "system file");
        std::string folder, problem;
        if (create_working_folder({base}, &folder, &problem) != 0)
            return 11;
        for (const char* sub : {"/bind", "/deep", "/deep/tmpfs"})
            if (::mkdir((folder + sub).c_str(), 0755) != 0)
                return 12;
        util::write_file(folder + "/plain", "x");
        // A bind mount of a folder outside the working folder and a tmpfs one level deeper stand
        // in for what a plugin leaves behind.
        if (::mount(victim.c_str(), (folder + "/bind").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("tmpfs", (folder + "/deep/tmpfs").c_str(), "tmpfs", 0, nullptr) != 0)
            return 77;
        util::write_file(folder + "/deep/tmpfs/inside", "y");
        testsupport::LogCapture logs;
        // Deletion reports failure while anything is still mounted inside.
        if (delete_tmp_folder(folder))
            return 13;
        // The files inside both mounts survive the deletion.
        if (util::read_file(victim + "/keep") != "system file" || util::read_file(folder + "/deep/tmpfs/inside") != "y")
            return 14;
        if (::access((folder + "/plain").c_str(), F_OK) == 0)
            return 15; // the rest is gone
        // The message is accepted from either log.
        if ((logs.main_log() + logs.debug_log()).find("something is mounted there") == std::string::npos)
            return 16;
        ::umount((folder + "/bind").c_str());
        ::umount((folder + "/deep/tmpfs").c_str());
        // Once both are unmounted a second deletion succeeds and removes the private parent as
        // well, leaving the base empty.
        if (!delete_tmp_folder(folder) || !tree(base).empty())
            return 17;
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(rc, 0);
}

TEST(WorkingFolder, CopiesOnlyDirectL64FilesUp)
{
    testsupport::TempDir dir;
    const std::string w = dir.path();
    ASSERT_EQ(::mkdir((w + "/l64").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((w + "/l64/sub").c_str(), 0755), 0);
    ASSERT_TRUE(util::write_file(w + "/l64/plugin", "new plugin", 0750));
    ASSERT_TRUE(util::write_file(w + "/l64/sub/deep", "deep"));
    ASSERT_TRUE(util::write_file(w + "/plugin", "old plugin"));
    // A link inside l64 must not be copied up.
    ASSERT_EQ(::symlink("plugin", (w + "/l64/alias").c_str()), 0);
    // A member named like a copy in progress is the package's own file.
    ASSERT_TRUE(util::write_file(w + "/plugin.qrcopy", "a member of its own"));
    // Only regular files directly inside l64 go up to the working folder's root. They replace
    // same-named files and keep their mode, 0750 here, while subfolder contents, links and l64
    // itself stay where they are.
    correct_linux_dir_structure(w);
    EXPECT_EQ(util::read_file(w + "/plugin.qrcopy"), "a member of its own");
    EXPECT_EQ(util::read_file(w + "/plugin"), "new plugin");
    EXPECT_EQ(mode_of(w + "/plugin") & 0777, 0750u);
    EXPECT_EQ(util::read_file(w + "/l64/plugin"), "new plugin");
    EXPECT_EQ(mode_of(w + "/deep"), 0u);
    EXPECT_EQ(mode_of(w + "/alias"), 0u);
    // The exact tree also shows that no temporary copy file is left behind.
    EXPECT_EQ(tree(w), (std::set<std::string>{"l64/", "l64/sub/", "l64/sub/deep", "l64/plugin", "l64/alias", "plugin",
                                              "plugin.qrcopy"}));
    // No l64 folder: nothing happens.
    testsupport::TempDir empty;
    correct_linux_dir_structure(empty.path());
    EXPECT_TRUE(tree(empty.path()).empty());
}

TEST(WorkingFolder, ExecutePermissionAndDeletion)
{
    testsupport::TempDir dir;
    const std::string w = dir / "work";
    ASSERT_EQ(::mkdir(w.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((w + "/ro").c_str(), 0755), 0);
    ASSERT_TRUE(util::write_file(w + "/plugin", "x", 0644));
    // A read-only file inside a read-only folder checks that deletion still removes everything.
    ASSERT_TRUE(util::write_file(w + "/ro/file", "x", 0400));
    ASSERT_EQ(::chmod((w + "/ro").c_str(), 0555), 0);
    EXPECT_TRUE(add_execute_permission(w));
    // 0100 is the owner's execute bit.
    EXPECT_NE(mode_of(w + "/plugin") & 0100, 0u);
    delete_tmp_folder(w);
    EXPECT_EQ(mode_of(w), 0u);
    delete_tmp_folder(w); // a missing folder is not an error
}

// Existing folders and missing ones with their parents succeed silently. An existing file or link
// is refused with a message on stdout, and a path below a file fails without one.
TEST(CreateDirChecked, RefusesFilesAndLinks)
{
    testsupport::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "existing").c_str(), 0755), 0);
    ASSERT_TRUE(util::write_file(dir / "file", "x"));
    ASSERT_EQ(::symlink((dir / "existing").c_str(), (dir / "link").c_str()), 0);
    struct Case {
        std::string path;
        bool ok;
        std::string printed;
    } cases[] = {
        {dir / "existing", true, ""},
        {dir / "new/with/parents", true, ""},
        {dir / "file", false, "File already exists: " + (dir / "file") + "\n"},
        {dir / "link", false, "Security risk; directory is a symbolic link: " + (dir / "link") + "\n"},
        {dir / "link/", false, "Security risk; directory is a symbolic link: " + (dir / "link/") + "\n"},
        {dir / "file/sub", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStdout();
        // 01755 is asked for, so the expected mode below is that value less the umask.
        EXPECT_EQ(create_dir_checked(c.path, 01755), c.ok);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // Intermediate folders get the same mode as the last one.
    EXPECT_EQ(mode_of(dir / "new/with"), (040000 | (01755 & ~mask)));
    EXPECT_EQ(mode_of(dir / "new/with/parents"), (040000 | (01755 & ~mask)));
}

TEST(KitSize, FreeSpaceComesFromStatvfs)
{
    // The root file system always has some free space here; a missing path has none.
    EXPECT_TRUE(get_free_space_mib().has_value());
    // A path that cannot be queried gives no value, not zero.
    EXPECT_EQ(free_space_mib("/no/such/path"), std::nullopt);
}

// The release-mode run: a unique folder below TMPDIR, the program's own
// archive extracted into it, the l64 files copied up and made executable.
TEST(WorkingFolder, PreparesTheReleaseModeWorkingFolder)
{
    testsupport::TempDir dir;
    const std::string pkg = dir / "Demo_LN_1.0_A00.BIN";
    // The archive comes after a 4096-byte stub, like a program carrying its own package; each
    // member has a method and a Unix mode.
    write_bytes(pkg, build_zip({{"package.xml", "<x/>", 8, 0100644},
                                {"l64/", "", 0, 040755},
                                {"l64/plugin", "#!/bin/sh\n", 8, 0100644},
                                {"l64/sub/deep", "deep", 0, 0100644},
                                {"payload/fw.bin", std::string(3 << 20, 'f'), 8, 0100644}},
                               std::string(4096, '\x7f')));
    const OwnExecutable program = open_own_executable(pkg);
    ASSERT_TRUE(program.valid());
    // A 3 MiB payload plus a few small members give 3.
    EXPECT_EQ(get_kit_size(program), 3u);

    const char* saved = ::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    // prepare_working_folder changes the current folder, so the starting one is saved here.
    const std::string start = std::filesystem::current_path().string();
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    WorkingFolder wf;
    bool after = false;
    // The callback runs as part of a successful preparation, and after records that it did.
    EXPECT_EQ(prepare_working_folder(program, &wf, [&] { after = true; }), 0);
    const std::string cwd = std::filesystem::current_path().string();
    // Going back before the remaining checks keeps later code, and later tests, from running
    // inside the temporary folder.
    ASSERT_EQ(::chdir(start.c_str()), 0);
    EXPECT_TRUE(wf.ready);
    EXPECT_TRUE(after);
    EXPECT_EQ(wf.path.substr(0, dir.path().size() + 5), dir / "tmp/");
    EXPECT_EQ(cwd, wf.path);
    // The l64 plugin was copied up with its content intact.
    EXPECT_EQ(util::read_file(wf.path + "/plugin"), "#!/bin/sh\n");
    EXPECT_NE(mode_of(wf.path + "/plugin") & 0111, 0u);
    EXPECT_NE(mode_of(wf.path + "/l64/plugin") & 0111, 0u);
    // Files in l64 subfolders are not copied up.
    EXPECT_EQ(mode_of(wf.path + "/deep"), 0u);
    EXPECT_EQ(util::read_file(wf.path + "/payload/fw.bin")->size(), 3u << 20);

    // No folder can be made: status 114, nothing extracted.
    ::setenv("TMPDIR", "/proc/self/no-such-folder", 1);
    // On failure the result is 114 and the current folder is left unchanged.
    EXPECT_EQ(prepare_working_folder(program, &wf), 114);
    EXPECT_EQ(std::filesystem::current_path().string(), start);
    if (saved)
        ::setenv("TMPDIR", saved_value.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ::close(program.fd);
}

TEST(WorkingFolder, LoginNameComesFromThePasswdFile)
{
    testsupport::TempDir dir;
    const std::string file = dir / "passwd";
    ASSERT_TRUE(util::write_file(file, "root:x:0:0:root:/root:/bin/bash\n"
                                       "#comment:x:1000:1000::/:/bin/sh\n"
                                       ":x:1002:1002::/:/bin/sh\n"
                                       "bob:x:10000:10000:Bob:/home/bob:/bin/sh\n"
                                       "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                                       "carol:x:1001\n"
                                       "dave:x:1001:1001::/:/bin/sh\n"
                                       "broken line without fields\n"
                                       "eve:x:\n"));
    // The 1000 case skips a commented line with the same uid and does not take 10000 as a match.
    // For 1001, carol's short line still counts and comes before dave. A line with an empty name
    // gives "Unknown".
    struct Case {
        const char* label;
        unsigned uid;
        std::string file;
        std::string want;
    } cases[] = {
        {"root", 0, file, "root"},
        {"after a comment and a shorter uid's prefix", 1000, file, "alice"},
        {"uid is not matched as a prefix", 10000, file, "bob"},
        {"last field without a colon; first entry wins", 1001, file, "carol"},
        {"entry without a name", 1002, file, "Unknown"},
        {"no entry", 4242, file, "Unknown"},
        {"no file", 0, dir / "missing", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(login_name_of(c.uid, c.file), c.want);
    }
    // The running user, as glibc's password database knows it.
    const passwd* pw = ::getpwuid(::geteuid());
    // The result must agree with the system password database for the effective user.
    EXPECT_EQ(effective_user_name(), pw ? pw->pw_name : "Unknown");
}

} // namespace
