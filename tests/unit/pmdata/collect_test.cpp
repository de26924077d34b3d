// CollectPMData against the simulated controller, the recording shell and a
// simulated storage device that carries a FAT image with the module's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "PMDataCollector/PMDataCollector.h"
#include "PMDataCollector/USBDevice.h"
#include "pmdata_sim.h"
#include "qr_platform.h"
#include "qr_tavipmi/TAVIPMIXMLConfig.h"
#include "simulated_controller.h"

using namespace pmsim;
using ipmisim::Bytes;
using ipmisim::SimulatedController;

namespace
{

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Exact request byte sequences: the simulated controller matches replies against them, and
// RequestsAfterStatus and the expected request lists compare against the same values.
const Bytes kPMStatus = {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00};
const Bytes kBrandName = {0x30, 0xA9, 0x14, 0x00, 0x00, 0x00};
const Bytes kDefaultBrandName = {0x30, 0xA9, 0x13, 0x00, 0x00, 0x00};

// The last byte is the esxi argument, so ScriptModule and the expected lists must pass the value
// the collection sends on that host, or the begin request goes unanswered.
Bytes begin_request(uint8_t esxi)
{
    return {0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0xFF, 0xFF, 0x00, 0x00, 0x00, esxi};
}
// h0 and h1 echo the two bytes that the begin answer carries at offsets 5 and 6 in ScriptModule,
// which are 0x12 and 0x34.
Bytes end_request(uint8_t h0, uint8_t h1)
{
    return {0x30, 0xA2, 0x23, h0, h1, 0x00, 0x00, 0x00, 0x00};
}
Bytes close_request(uint8_t h0, uint8_t h1)
{
    return {0x30, 0xA2, 0x01, h0, h1, 0x00, 0x00};
}

// A full status answer: 30 data bytes, so that the reported response length is 32.
Bytes status_answer(uint8_t status)
{
    // The map keys are byte offsets: the status goes at 5, and the zero at 31 stretches the answer
    // to its full length.
    return ipmisim::response(0x00, {{5, status}, {31, 0x00}});
}

// Characters go from offset 5 on, followed by a zero. For "Vorn" that is offsets 5 to 8 and a zero
// at 9. An empty text leaves only the zero at 5, which is the empty brand name used in
// BrandNameFailuresAreOnlyReported.
Bytes text_answer(const std::string& text)
{
    std::map<int, uint8_t> bytes;
    for (size_t i = 0; i < text.size(); ++i)
        bytes[5 + static_cast<int>(i)] = static_cast<uint8_t>(text[i]);
    bytes[5 + static_cast<int>(text.size())] = 0;
    return ipmisim::response(0x00, bytes);
}

// getline keeps a last line that has no newline and adds no empty entry after a final newline.
Lines lines_of(const std::string& text)
{
    Lines out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Only whole lines match, so each expected message must equal a full line.
bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The words of a command, double quotes removed.
Lines words(const std::string& command)
{
    Lines out;
    std::istringstream in(command);
    // Splitting is on whitespace, and the handlers pick words by position. For "mount -t vfat
    // -oshortname=mixed,ro /dev/sdb X", word 4 is the device and word 5 is the mount point.
    for (std::string word; in >> word;) {
        word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
        out.push_back(word);
    }
    return out;
}

// The shell, controller, permission flags and config are process-wide, so each test resets them
// and points the collector at its own TestHost t.
class CollectTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Shell().Reset();
        SimulatedController::Get().Reset();
        // Permission flags are global, so every test starts from the default flags.
        PMPermissions() = PMPermissionFlags{};
        // A config path that does not exist keeps any configuration file on the test machine out
        // of the results.
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("/nonexistent/TAVIPMIConfig.xml"));
        SetPMDataHostForTests(&t.host());
        std::fflush(stderr);
        // The collection's diagnostics end up in the host's null device. Saving descriptor 2
        // before the test lets TearDown restore it, even after a test has redirected it itself.
        savedStderr_ = ::dup(2);
        // With exit status 1 the arbitrator service counts as not running.
        // ArbitratorOnESXStopsBeforeAnySystemChange answers 0 instead.
        Shell().Answer("ps", 1);
    }
    void TearDown() override
    {
        std::fflush(stderr);
        ::dup2(savedStderr_, 2);
        ::close(savedStderr_);
        // Reset before the config, so no later collection uses a host whose TestHost is being
        // destroyed.
        SetPMDataHostForTests(nullptr);
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("TAVIPMIConfig.xml"));
        // Every controller device the collection opened must be closed again, whichever path it
        // took.
        EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);
    }

    // What the collection wrote to standard error.
    Lines Messages() const
    {
        // The flush pushes buffered diagnostics into the file. The host's /dev/null is an ordinary
        // file below the test root, so it can be read back.
        std::fflush(stderr);
        return lines_of(qrtest::slurp(t.Path("/dev/null")));
    }

    // Requests other than the status query, in order.
    std::vector<Bytes> RequestsAfterStatus() const
    {
        std::vector<Bytes> out;
        // Every status query is dropped, so the comparison covers only the reads that the status
        // decided.
        for (const Bytes& b : SimulatedController::Get().SentBytes()) {
            if (b != kPMStatus)
                out.push_back(b);
        }
        return out;
    }

    // Commands other than the kernel-module checks of the controller library.
    Lines StorageCommands() const
    {
        Lines out;
        for (const std::string& c : Shell().Commands()) {
            // rfind at position 0 is a prefix test. The double space matches the command form
            // shown in KernelModuleCommandsGoThroughTheShellRunner.
            if (c.rfind("lsmod  | grep ipmi_", 0) != 0)
                out.push_back(c);
        }
        return out;
    }

    // The shell performs mkdir, mount, umount and both copies on the root folder; mount copies the image's
    // files (mtools) into the mount point, the first failingCopies "cp -r" fail.
    void PerformStorageCommands(const TestHost& host, const std::string& image, const std::string& device,
                                int failingCopies, std::function<void(const std::string& target)> afterCopy = {})
    {
        const std::string root = host.root();
        // Accepts only paths strictly below the root (root plus "/"). Anything else fails the
        // command and flags the path in the test output.
        auto inRoot = [root](const std::string& path) {
            bool ok = path.rfind(root + "/", 0) == 0;
            EXPECT_TRUE(ok) << path;
            return ok;
        };
        // Word 2 is the folder after "mkdir -p".
        Shell().On("mkdir -p ", [=](const std::string& command) {
            std::string path = words(command)[2];
            if (!inRoot(path))
                return ShellAnswer{1, "", false};
            fs::create_directories(path);
            return ShellAnswer{};
        });
        // Exit status 32 if the device differs, the target lies outside the root or the image copy
        // fails. Each success counts a mount, so tests can check that every mount was undone.
        Shell().On("mount ", [=, this](const std::string& command) {
            Lines w = words(command);
            if (w[4] != device || !inRoot(w[5]) || !CopyOutOfImage(image, w[5]))
                return ShellAnswer{32, "", false};
            ++mounts_;
            return ShellAnswer{};
        });
        // The mount point is emptied but kept, and the count is decremented, so a balanced run
        // ends with mounts_ at 0.
        Shell().On("umount ", [=, this](const std::string& command) {
            std::string mountPoint = words(command)[1];
            if (!inRoot(mountPoint))
                return ShellAnswer{1, "", false};
            for (const fs::directory_entry& e : fs::directory_iterator(mountPoint))
                fs::remove_all(e.path());
            --mounts_;
            return ShellAnswer{};
        });
        // The counter is shared, so it survives copies of the handler. With failingCopies 2,
        // copies 1 and 2 fail and copy 3 succeeds.
        auto copies = std::make_shared<int>(0);
        Shell().On("cp -r ", [=](const std::string& command) {
            Lines w = words(command);
            if (++*copies <= failingCopies || !inRoot(w[2]) || !inRoot(w[3]) || !fs::exists(w[2]))
                return ShellAnswer{1, "", false};
            // Like cp -r into an existing folder, the source lands under its own name inside the
            // target.
            fs::copy(w[2], fs::path(w[3]) / fs::path(w[2]).filename(),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            // Runs only after a successful copy, with the target folder, while the work folder
            // still exists.
            if (afterCopy)
                afterCopy(w[3]);
            return ShellAnswer{};
        });
        Shell().On("cp -fH ", [=](const std::string& command) {
            Lines w = words(command);
            if (!inRoot(w[2]) || !inRoot(w[3]))
                return ShellAnswer{1, "", false};
            // A single file, copied without recursion.
            fs::copy(w[2], fs::path(w[3]) / fs::path(w[2]).filename(), fs::copy_options::overwrite_existing);
            return ShellAnswer{};
        });
        Shell().Answer("lsmod | grep -w sg", 0, "0\n");
    }

    // Scripts a full successful fetch. The begin answer supplies the two bytes that the end and
    // close requests must then echo.
    void ScriptModule(uint8_t status, uint8_t esxi = 0)
    {
        SimulatedController& bmc = SimulatedController::Get();
        bmc.Reply(kPMStatus, status_answer(status));
        bmc.Reply(kBrandName, text_answer("Acme Server"));
        bmc.Reply(kDefaultBrandName, text_answer("Vorn"));
        bmc.Reply(begin_request(esxi), ipmisim::response(0x00, {{5, 0x12}, {6, 0x34}, {31, 0x00}}));
        bmc.Reply(end_request(0x12, 0x34), {0x00});
        bmc.Reply(close_request(0x12, 0x34), {0x00});
    }

    // Gives the collection the three udev rule folders and an udevadm file, so ExpectNoRuleFiles
    // proves that any rules written there were removed again.
    void AllRuleFolders()
    {
        for (const char* folder : {"/etc/udev/rules.d", "/lib/udev/rules.d", "/run/udev/rules.d"})
            t.MakeDir(folder);
        t.WriteFile("/sbin/udevadm", "");
    }

    // No rule file anywhere below the root.
    static void ExpectNoRuleFiles(const TestHost& host)
    {
        // Walks the whole host tree, so a rule file left in any folder fails the test.
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(host.root())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name != "98-secupdusb.rules" && name != "00-secupd-vorn.rules") << e.path();
        }
    }

    TestHost t;
    // Holds the FAT images outside the host root, so they never pass through the root check of the
    // storage commands.
    qrtest::TempDir images_;
    // Incremented by the mount handler and decremented by umount. A nonzero value after a
    // collection means a mount was left behind.
    int mounts_ = 0;

  private:
    int savedStderr_ = -1;
};

} // namespace

TEST_F(CollectTest, EachModuleStatusDecidesWhatIsRead)
{
    struct Case {
        const char* name;
        std::vector<std::vector<ipmisim::Event>> answer; // to the status query
        int status;                                      // as written, -1 for a failure
        std::vector<Bytes> requests;                     // after the status query
    };
    using ipmisim::answer;
    using ipmisim::answer_code;
    // A status of 1 reads only the default brand name. Statuses 2 to 4 read both names before the
    // begin request.
    const std::vector<Bytes> none;
    const std::vector<Bytes> defaultOnly = {kDefaultBrandName, begin_request(0)};
    const std::vector<Bytes> both = {kBrandName, kDefaultBrandName, begin_request(0)};
    // Completion code 05 behaves like status 1. Codes 02 and D5 count as failures (-1). The other
    // codes and the short answer behave like status 0.
    const Case cases[] = {
        {"no answer", {{}}, 0, none},
        {"no module", {{answer(status_answer(0))}}, 0, none},
        {"short answer", {{answer(ipmisim::response(0x00, {{5, 2}}))}}, 0, none},
        {"completion code 01", {{answer_code(0x01)}}, 0, none},
        {"completion code 03", {{answer_code(0x03)}}, 0, none},
        {"completion code C1", {{answer_code(0xC1)}}, 0, none},
        {"completion code C3", {{answer_code(0xC3)}}, 0, none},
        {"completion code 05", {{answer_code(0x05)}}, 1, defaultOnly},
        {"de-brand", {{answer(status_answer(1))}}, 1, defaultOnly},
        {"string re-brand", {{answer(status_answer(2))}}, 2, both},
        {"complete re-brand", {{answer(status_answer(3))}}, 3, both},
        {"maker's brand", {{answer(status_answer(4))}}, 4, both},
        {"status 7", {{answer(status_answer(7))}}, 7, none},
        {"completion code 02", {{answer_code(0x02)}}, -1, none},
        {"completion code D5", {{answer_code(0xD5)}}, -1, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each case resets the controller, the shell and
        // the ps answer itself.
        SimulatedController::Get().Reset();
        Shell().Reset();
        Shell().Answer("ps", 1);
        SimulatedController::Get().Script(kPMStatus, c.answer);
        // The secure update is refused (unscripted), so a fetch ends right after its begin request.
        EXPECT_EQ(CollectPMData(), 15u);
        // Since the secure update stays unscripted, every case returns 15.
        EXPECT_EQ(RequestsAfterStatus(), c.requests);
        Lines messages = Messages();
        int shown = c.status == 7 ? 7 : c.status;
        EXPECT_TRUE(contains(messages, "pmStatus = [" + std::to_string(shown) + "]"));
        // The fallback message appears exactly for failures and for statuses above 4, for example
        // 7 and both -1 cases.
        EXPECT_EQ(contains(messages, "IPMI command error. Setting PM mode to DEFAULT"), c.status < 0 || c.status > 4);
        EXPECT_TRUE(contains(messages, "unable to retrieve pm data"));
        // With no fetch there must be no storage command, no rule file and nothing in the host's
        // /tmp.
        if (c.requests.empty()) {
            // Nothing was fetched: no storage command, no rule file.
            EXPECT_EQ(StorageCommands(), Lines{});
            ExpectNoRuleFiles(t);
            EXPECT_TRUE(fs::is_empty(t.Path("/tmp")));
        }
    }
}

TEST_F(CollectTest, BrandNameFailuresAreOnlyReported)
{
    SimulatedController& bmc = SimulatedController::Get();
    // Status 3 asks for both names. An empty brand text and completion code CC for the default
    // name are each only reported, and the collection still returns 15.
    bmc.Reply(kPMStatus, status_answer(3));
    bmc.Reply(kBrandName, text_answer(""));
    bmc.Reply(kDefaultBrandName, {0xCC});
    EXPECT_EQ(CollectPMData(), 15u);
    Lines messages = Messages();
    EXPECT_TRUE(contains(messages, "brandname is null or empty"));
    EXPECT_TRUE(contains(messages, "unable to get default brand name"));

    SimulatedController::Get().Reset();
    bmc.Reply(kPMStatus, status_answer(2));
    bmc.Reply(kBrandName, {0xD5});
    bmc.Reply(kDefaultBrandName, text_answer(""));
    // CollectPMFiles is called directly, so the test routes its diagnostics to the host's null
    // device itself, where Messages reads them together with the first half's.
    FILE* sink = std::fopen(t.Path("/dev/null").c_str(), "a");
    ASSERT_NE(sink, nullptr);
    PMCollection collection;
    {
        QuietDiagnostics quiet(sink);
        collection = CollectPMFiles(t.host(), kPMComponentKit);
    }
    std::fclose(sink);
    // The status and an empty brand name come through both failed reads.
    EXPECT_EQ(collection.status, 2);
    EXPECT_EQ(collection.brandName, "");
    Lines all = Messages();
    EXPECT_TRUE(contains(all, "unable to get brand name"));
    EXPECT_TRUE(contains(all, "unable to retrieve default brand name"));
}

// The collection's diagnostics go to the null device, but the process's
// standard error stays: what the program says after the collection is seen.
TEST_F(CollectTest, NoControllerLeavesEverythingAllowedAndStandardErrorKept)
{
    // With no device paths, initialisation fails before any request or storage command.
    SimulatedController::Get().SetPresentPaths({});
    const std::string captured = t.Path("/stderr.txt");
    // Descriptor 2 now points at a test file. TearDown puts the saved descriptor back.
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    std::fprintf(stderr, "before\n");
    EXPECT_EQ(CollectPMData(), 15u);
    std::fprintf(stderr, "after\n");
    std::fflush(stderr);
    // Only the test's own lines reach the file: the collection's diagnostics went elsewhere, and
    // descriptor 2 was handed back afterwards.
    EXPECT_EQ(qrtest::slurp(captured), "before\nafter\n");
    EXPECT_EQ(Messages(), (Lines{"Can't open IPMI device", "TAV IPMI Intialization Failed"}));
    EXPECT_TRUE(SimulatedController::Get().SentBytes().empty());
    EXPECT_EQ(StorageCommands(), Lines{});
}

TEST_F(CollectTest, StandardErrorThatCannotBeRedirectedGives255)
{
    // Without /dev below the root the null device cannot be opened, and the collection returns 255
    // before using the controller or the shell.
    fs::remove_all(t.Path("/dev"));
    EXPECT_EQ(CollectPMData(), 255u);
    EXPECT_TRUE(SimulatedController::Get().SentBytes().empty());
    EXPECT_TRUE(Shell().Commands().empty());
}

TEST_F(CollectTest, KernelModuleCommandsGoThroughTheShellRunner)
{
    // Exit status 1 makes these two modules count as absent. They are loaded with modprobe and
    // later removed with rmmod, and ipmi_devintf is neither loaded nor removed.
    Shell().Answer("lsmod  | grep ipmi_si", 1);
    Shell().Answer("lsmod  | grep ipmi_msghandler", 1);
    SimulatedController::Get().Reply(kPMStatus, status_answer(0));
    EXPECT_EQ(CollectPMData(), 15u);
    EXPECT_EQ(Shell().Commands(),
              (Lines{"lsmod  | grep ipmi_msghandler > /dev/null 2>&1 ", "lsmod  | grep ipmi_devintf > /dev/null 2>&1 ",
                     "lsmod  | grep ipmi_si > /dev/null 2>&1 ", "modprobe ipmi_msghandler > /dev/null 2>&1 ",
                     "modprobe ipmi_si > /dev/null 2>&1 ", "rmmod ipmi_si > /dev/null 2>&1 ",
                     "rmmod ipmi_msghandler > /dev/null 2>&1 "}));
}

TEST_F(CollectTest, ArbitratorOnESXStopsBeforeAnySystemChange)
{
    // The release file and a ps answer of 0 make the arbitrator count as running. The brand names
    // are still read, but no begin request and no rule follow.
    t.WriteFile("/etc/vmware-release", "VMware ESX 4.1\n");
    Shell().Answer("ps", 0);
    ScriptModule(2);
    EXPECT_EQ(CollectPMData(), 15u);
    EXPECT_EQ(RequestsAfterStatus(), (std::vector<Bytes>{kBrandName, kDefaultBrandName}));
    EXPECT_TRUE(contains(Messages(), "USB arbitrator service is running. Please stop it."));
    ExpectNoRuleFiles(t);
}

TEST_F(CollectTest, OnESXiTheSessionIsEndedEvenWhenTheDeviceNeverShows)
{
    // The VMkernel system name selects the ESXi path, and ScriptModule(2, 1) scripts the begin
    // request carrying 1.
    t.systemName = "VMkernel";
    AllRuleFolders();
    ScriptModule(2, 1);
    // lsusb always fails, so the device never appears.
    Shell().Answer("lsusb", 1);
    EXPECT_EQ(CollectPMData(), 15u);
    EXPECT_EQ(RequestsAfterStatus(), (std::vector<Bytes>{kBrandName, kDefaultBrandName, begin_request(1),
                                                         end_request(0x12, 0x34), close_request(0x12, 0x34)}));
    Lines messages = Messages();
    EXPECT_TRUE(contains(messages, "Unable to mount SECUPD"));
    EXPECT_TRUE(contains(messages, "Error during copy PM files"));
    EXPECT_TRUE(contains(messages, "unable to retrieve pm data"));
    // The wait polls lsusb 60 times before giving up. End and close are still sent, and nothing is
    // mounted.
    EXPECT_EQ(Shell().Count("lsusb"), 60u);
    EXPECT_EQ(Shell().Count("mount"), 0u);
    EXPECT_EQ(Shell().Count("umount"), 0u);
    ExpectNoRuleFiles(t);
}

TEST_F(CollectTest, WholeCollectionEndsWithTheControlFilesPermissions)
{
    struct Case {
        const char* name;
        bool sles;
        int failingCopies;
    };
    const Case cases[] = {{"Linux", false, 0}, {"SLES with a running hal daemon, slow copy", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        SetPMDataHostForTests(&host.host());
        Shell().Reset();
        Shell().Answer("ps", 1);
        SimulatedController::Get().Reset();
        PMPermissions() = PMPermissionFlags{};
        for (const char* folder : {"/etc/udev/rules.d", "/lib/udev/rules.d", "/run/udev/rules.d"})
            host.MakeDir(folder);
        host.WriteFile("/sbin/udevadm", "");
        const std::string hal = host.Path("/etc/init.d/haldaemon");
        // An executable haldaemon script whose status output says it is running is expected to be
        // stopped and later started again.
        if (c.sles) {
            host.WriteFile("/etc/SuSE-release", "SUSE Linux Enterprise Server 11\n");
            host.WriteFile("/etc/init.d/haldaemon", "");
            ::chmod(hal.c_str(), 0755);
            Shell().Answer(hal + " status", 0, "Checking for service HAL daemon running\n");
        }
        // A local user's plants at the old fixed places: the image folder as a
        // link to another folder with files of its own, and a control file that
        // allows everything, written again right after the copy.
        host.WriteFile("/victim/keep.xml", "victim");
        host.MakeDir("/tmp/vorn");
        // Both links point the old fixed paths at /victim. The checks below show the collection
        // used neither of them.
        fs::create_symlink(host.Path("/victim"), host.Path("/tmp/vorn/kit"));
        fs::create_symlink(host.Path("/victim"), host.Path("/tmp/SECUPD"));
        const std::string allowAll = "<ALLOW_UPDATES>YES</ALLOW_UPDATES>";
        fs::create_directories(images_.file("content/kit"));
        qrtest::spit(images_.file("content/kit/KITCtrl.xml"),
                     "<?xml version=\"1.0\"?>\n<KIT>\n <ALLOW_UPDATES>NO</ALLOW_UPDATES>\n"
                     " <allow_bios_update>no</allow_bios_update>\n <ALLOW_HALVAR_UPDATE>YES</ALLOW_HALVAR_UPDATE>\n"
                     "</KIT>\n");
        qrtest::spit(images_.file("content/kit/logo.png"), "png");
        const std::string image = images_.file(std::string("secupd") + (c.sles ? "-sles" : "") + ".img");
        // A FAT12 image labelled SECUPD that carries kit/KITCtrl.xml and logo.png.
        ASSERT_TRUE(MakeFATImage(image, 12, "SECUPD", 1024));
        ASSERT_TRUE(CopyIntoImage(image, images_.file("content")));
        host.storage.AddUSBDisk("/dev/sg1", "/dev/sdb", 6, 0, 0, 0, image);
        std::string copiedLogo, workFolder;
        mode_t workMode = 0;
        // The hook records what the copy produced while the work folder still exists, then
        // rewrites the planted control file.
        PerformStorageCommands(host, image, "/dev/sdb", c.failingCopies, [&](const std::string& target) {
            copiedLogo = qrtest::slurp(target + "/kit/logo.png");
            workFolder = fs::path(target).parent_path().string();
            struct stat st {
            };
            // lstat rather than stat, so a symlink in place of the folder would not pass as a
            // directory.
            if (::lstat(workFolder.c_str(), &st) == 0)
                workMode = st.st_mode;
            qrtest::spit(host.Path("/victim/kit/KITCtrl.xml"), allowAll);
        });
        ScriptModule(2);

        // A complete collection returns 12, while the failing paths above return 15.
        EXPECT_EQ(CollectPMData(), 12u);

        EXPECT_EQ(RequestsAfterStatus(), (std::vector<Bytes>{kBrandName, kDefaultBrandName, begin_request(0),
                                                             end_request(0x12, 0x34), close_request(0x12, 0x34)}));
        // Everything lived in a fresh private folder, gone after the collection.
        EXPECT_EQ(copiedLogo, "png");
        // The work folder is fresh under /tmp/vorn-pm., a real directory with mode 0700, and it is
        // gone afterwards.
        EXPECT_EQ(workFolder.rfind(host.Path("/tmp/vorn-pm."), 0), 0u) << workFolder;
        EXPECT_TRUE(S_ISDIR(workMode));
        EXPECT_EQ(workMode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(workFolder));
        EXPECT_EQ(qrtest::slurp(host.Path("/victim/keep.xml")), "victim");
        EXPECT_EQ(mounts_, 0);
        const Lines commands = Shell().Commands();
        EXPECT_TRUE(contains(commands, "mount -t vfat -oshortname=mixed,ro /dev/sdb " + workFolder + "/SECUPD" +
                                           " > /dev/null 2>&1"));
        // Each failed copy is retried, so the count is failingCopies + 1, which is 3 in the SLES
        // case.
        EXPECT_EQ(Shell().Count("cp -r " + workFolder + "/SECUPD/kit " + workFolder + "/kit 2>/dev/null"),
                  static_cast<size_t>(c.failingCopies + 1));
        // No command may name the old fixed /tmp/vorn/ folder.
        for (const std::string& command : commands)
            EXPECT_EQ(command.find(host.Path("/tmp/vorn/")), std::string::npos) << command;
        std::fflush(stderr);
        Lines messages = lines_of(qrtest::slurp(host.Path("/dev/null")));
        // Each failed copy logs one wait line and records one sleep of 2000, so the SLES case
        // expects two of each.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Waiting for PM mount 256"), c.failingCopies);
        EXPECT_EQ(host.sleeps, std::vector<uint32_t>(static_cast<size_t>(c.failingCopies), 2000));
        EXPECT_FALSE(contains(messages, "unable to retrieve pm data"));
        ExpectNoRuleFiles(host);
        Lines halCommands;
        for (const std::string& command : commands) {
            if (command.rfind(hal, 0) == 0)
                halCommands.push_back(command.substr(hal.size()));
        }
        // For SLES the order is status, stop, start. The Linux case runs no hal command at all.
        EXPECT_EQ(halCommands,
                  c.sles ? (Lines{" status", " stop > /dev/null 2>&1", " start > /dev/null 2>&1"}) : Lines{});
        SetPMDataHostForTests(&t.host());
    }
}

// An exception in the middle (out of memory while copying) still unmounts
// the device, ends the session that lends it and removes the udev rules.
TEST_F(CollectTest, AnExceptionDuringTheCopyLeavesNoMountSessionOrRules)
{
    AllRuleFolders();
    fs::create_directories(images_.file("content/kit"));
    qrtest::spit(images_.file("content/kit/KITCtrl.xml"), "<?xml version=\"1.0\"?>\n<KIT/>\n");
    const std::string image = images_.file("secupd.img");
    ASSERT_TRUE(MakeFATImage(image, 12, "SECUPD", 1024));
    ASSERT_TRUE(CopyIntoImage(image, images_.file("content")));
    t.storage.AddUSBDisk("/dev/sg1", "/dev/sdb", 6, 0, 0, 0, image);
    PerformStorageCommands(t, image, "/dev/sdb", 0);
    // Replaces the copy handler with one that throws in the middle of the collection.
    Shell().On("cp -r ", [](const std::string&) -> ShellAnswer { throw std::bad_alloc(); });
    ScriptModule(2);

    // The return value is not checked. Only the cleanup after the exception matters.
    CollectPMData();
    // Exactly one mount happened, and mounts_ at 0 shows it was undone.
    EXPECT_EQ(Shell().Count("mount "), 1u);
    EXPECT_EQ(mounts_, 0);
    EXPECT_EQ(RequestsAfterStatus(), (std::vector<Bytes>{kBrandName, kDefaultBrandName, begin_request(0),
                                                         end_request(0x12, 0x34), close_request(0x12, 0x34)}));
    ExpectNoRuleFiles(t);
}
