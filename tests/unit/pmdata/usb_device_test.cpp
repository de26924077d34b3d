// USBDevice against the recording shell, simulated SCSI-generic and block
// devices carrying FAT images, and a private root folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "PMDataCollector/USBDevice.h"
#include "pmdata_sim.h"
#include "util/child_process.h"

using namespace pmsim;

namespace
{

using Lines = std::vector<std::string>;

// Exact whole-line match, because diagnostics are compared after StderrCapture has stripped the
// source prefix.
bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t count(const Lines& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Keeps the lines that start with prefix, in their order; rfind at position 0 tests only the
// start.
Lines with_prefix(const Lines& lines, const std::string& prefix)
{
    Lines out;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    }
    return out;
}

// Members are built in order, so err redirects standard error after t exists and restores it
// before t's folder goes. SetUp clears the process-wide recording shell so rules and commands from
// an earlier test do not leak in.
class USBDeviceTest : public ::testing::Test
{
  protected:
    void SetUp() override { Shell().Reset(); }

    // Makes host look like ESXi, ESX, SLES or plain Linux before a USBDevice is built.
    void SystemIs(int32_t os)
    {
        // Only ESXi, ESX and SLES change the host; any other value, Red Hat among them, leaves it
        // as built apart from the ps rule.
        if (os == USBDevice::kOSESXi)
            t.systemName = "VMkernel";
        if (os == USBDevice::kOSESX)
            t.WriteFile("/etc/vmware-release", "VMware ESX 4.1.0\n");
        if (os == USBDevice::kOSSLES)
            t.WriteFile("/etc/SuSE-release", "SUSE Linux Enterprise Server 11\n");
        Shell().Answer("ps", 1); // no USB arbitrator
    }

    TestHost t;
    StderrCapture err;
};

// Images made once: FAT volumes labelled "SECUPD", "SECUPD7" and "OTHER", and an image whose first
// partition (at 1 MiB) carries "SECUPD" while the whole device holds no file system.
class LabelledDevices : public USBDeviceTest
{
  protected:
    // Runs once for the suite: mkfs.vfat builds 1 MiB FAT12 images, and every test reaches them
    // through Image(name).
    static void SetUpTestSuite()
    {
        images_ = new qrtest::TempDir;
        for (const char* label : {"SECUPD", "SECUPD7", "OTHER"})
            ASSERT_TRUE(MakeFATImage(Image(label), 12, label, 1024));
        ASSERT_TRUE(MakeFATImage(Image("partitioned"), 12, "SECUPD", 1024, kPartitionSector));
    }
    static void TearDownTestSuite() { delete images_; }
    static std::string Image(const std::string& name) { return images_->file(name + ".img"); }

    // 2048 sectors of 512 bytes put the partition at 1048576 bytes, the offset the partitioned
    // case passes to AddUSBDisk.
    static constexpr unsigned kPartitionSector = 2048;
    static qrtest::TempDir* images_;
};

qrtest::TempDir* LabelledDevices::images_ = nullptr;

} // namespace

TEST_F(USBDeviceTest, ClassifiesTheSystemByTheFirstRowThatApplies)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> systemName;
        bool root;
        int32_t os;
        Lines texts; // the classification's diagnostics
    };
    const std::string redhat = "/etc/redhat-release";
    // os is -1 when root cannot be had. Rows are tried in order and a row that does not apply goes
    // on: "other VMware release" logs the unrecognised VMware text and then ends on SLES (1), and
    // "zph-version without the key" also falls through to SLES.
    const Case cases[] = {
        {"not root", {{"/etc/SuSE-release", "x"}}, "Linux", false, -1, {"getLinuxOSVer:user is not root"}},
        {"ESXi in any letter case",
         {{"/etc/vmware-release", "VMware ESX 4\n"}},
         "vmKernel",
         true,
         14,
         {"getLinuxOSVer: ESXi Found"}},
        {"ESX",
         {{"/etc/vmware-release", "VMware ESX Server 3 (Dali)\n"}},
         "Linux",
         true,
         6,
         {"getLinuxOSVer: ESX Found"}},
        {"other VMware release goes on",
         {{"/etc/vmware-release", "VMware ESXi 5\nVMware ESX \n"}, {"/etc/SuSE-release", ""}},
         "Linux",
         true,
         1,
         {"getLinuxOSVer: Unrecognized VMWare Found", "getLinuxOSVer: SLES Found"}},
        {"Red Hat",
         {{redhat, "Red Hat Enterprise Linux Server release 7.9\n"}},
         "Linux",
         true,
         0,
         {"getLinuxOSVer REDHAT found"}},
        {"XenServer", {{redhat, "XenServer release 6.2\n"}}, "Linux", true, 4, {"getLinuxOSVer Xenserver found"}},
        {"CentOS", {{redhat, "CentOS Linux release 7\n"}}, std::nullopt, true, 12, {"getLinuxOSVer CentOS found"}},
        {"CentOS with zph-version",
         {{redhat, "CentOS Linux release 7\n"}, {"/zph-version", "BUILD=3\nZPH_MAJOR_VERSION=2\n"}},
         "Linux",
         true,
         9,
         {"getLinuxOSVer: NEW MRV(QOR) Found"}},
        {"zph-version without the key goes on",
         {{redhat, "CentOS\n"}, {"/zph-version", "BUILD=3\n"}, {"/etc/SuSE-release", ""}},
         "Linux",
         true,
         1,
         {"getLinuxOSVer: SLES Found"}},
        {"Red Hat only on a later line",
         {{redhat, "Fedora\nRed Hat\n"}, {"/VERSION", "x\nZPH_MAJOR_VERSION=1\n"}},
         "Linux",
         true,
         5,
         {"getLinuxOSVer: MRV(ZPH) Found"}},
        {"QOR", {{"/VER_INFO", "QOR_MAJOR_VERSION 3\n"}}, "Linux", true, 5, {"getLinuxOSVer: MRV(QOR) Found"}},
        {"nothing known", {{"/VERSION", "ZPH_MINOR_VERSION\n"}}, "Linux", true, 0, {}},
    };
    // Each case gets its own host and capture. ps answered 1 keeps the arbitrator check quiet, and
    // the capture is opened before the USBDevice is built so its classification diagnostics are
    // caught.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        for (const auto& [path, text] : c.files)
            host.WriteFile(path, text);
        host.systemName = c.systemName;
        host.mayBecomeRoot = c.root;
        Shell().Reset();
        Shell().Answer("ps", 1);
        StderrCapture capture;
        USBDevice usb(host.host());
        EXPECT_EQ(usb.OSType(), c.os);
        EXPECT_EQ(with_prefix(capture.Diagnostics(), "getLinuxOSVer"), c.texts);
        // Calling getLinuxOSVer again returns whether root was had. When it was, the call logs as
        // its last line that the version was already set, so the first classification is kept.
        EXPECT_EQ(usb.getLinuxOSVer(), c.root);
        if (c.root) {
            EXPECT_EQ(capture.Diagnostics().back(), "getLinuxOSVer OS Version previously set");
        }
    }
}

TEST_F(USBDeviceTest, USBArbitratorCheckedOnlyOnESXAndESXi)
{
    struct Case {
        int32_t os;
        int psExit;
        Lines commands;
        bool clear;
    };
    // ESX and ESXi probe with different ps pipelines. A ps exit of 0 means grep found the
    // arbitrator and the check is not clear, and exit 1 leaves it clear; SLES runs no probe and
    // counts as clear.
    const Case cases[] = {
        {USBDevice::kOSESX, 0, {"ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null"}, false},
        {USBDevice::kOSESX, 1, {"ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null"}, true},
        {USBDevice::kOSESXi, 0, {"ps | grep -i -q vmware-usbarbitrator  > /dev/null"}, false},
        {USBDevice::kOSESXi, 1, {"ps | grep -i -q vmware-usbarbitrator  > /dev/null"}, true},
        {USBDevice::kOSSLES, 0, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.os) + " ps " + std::to_string(c.psExit));
        TestHost host;
        Shell().Reset();
        if (c.os == USBDevice::kOSESXi)
            host.systemName = "VMkernel";
        if (c.os == USBDevice::kOSESX)
            host.WriteFile("/etc/vmware-release", "VMware ESX 4\n");
        if (c.os == USBDevice::kOSSLES)
            host.WriteFile("/etc/SuSE-release", "");
        Shell().Answer("ps", c.psExit);
        StderrCapture capture;
        USBDevice usb(host.host());
        EXPECT_EQ(Shell().Commands(), c.commands);
        EXPECT_EQ(usb.ArbitratorClear(), c.clear);
        EXPECT_EQ(contains(capture.Diagnostics(), "usbarbitrator serice is running.. please stop it"), !c.clear);
    }
}

TEST_F(USBDeviceTest, SGDriverLoadedWhenLsmodPipelineAnswersZero)
{
    struct Case {
        const char* output;
        bool cannotStart;
        bool loaded;
    };
    // The output is the text printed by echo $?. A leading blank is accepted, so " 0" counts as
    // loaded, while empty or non-numeric text and a pipe that cannot start count as not loaded.
    const Case cases[] = {
        {"0\n", false, true}, {"1\n", false, false}, {"", false, false},
        {" 0", false, true},  {"x", false, false},   {"0\n", true, false},
    };
    const std::string command = "lsmod | grep -w sg >/dev/null;echo $?";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.output + "'" + (c.cannotStart ? " no pipe" : ""));
        Shell().Reset();
        USBDevice usb(t.host());
        // The rule is added after the USBDevice is built, and the Commands check shows that
        // building it on this plain Linux host ran no command.
        Shell().On(command, [&](const std::string&) { return ShellAnswer{0, c.output, c.cannotStart}; });
        EXPECT_EQ(usb.isSGDriverLoaded(), c.loaded);
        EXPECT_EQ(Shell().Commands(), Lines{command});
    }
    EXPECT_TRUE(contains(err.Diagnostics(), "executeCmd : popen failed"));

    // On ESX and ESXi the check answers false without running lsmod at all.
    for (int32_t os : {USBDevice::kOSESX, USBDevice::kOSESXi}) {
        TestHost host;
        host.WriteFile("/etc/vmware-release", "VMware ESX 4\n");
        if (os == USBDevice::kOSESXi)
            host.systemName = "VMkernel";
        Shell().Reset();
        USBDevice usb(host.host());
        ASSERT_EQ(usb.OSType(), os);
        EXPECT_FALSE(usb.isSGDriverLoaded());
        EXPECT_EQ(Shell().Count("lsmod"), 0u);
    }
    EXPECT_TRUE(contains(err.Diagnostics(), "isSGDriverLoaded():ESX or ESXi Found"));
}

TEST(DeviceLetterSuffix, CountsLikeSpreadsheetColumns)
{
    // Bijective base 26: a to z cover 0 to 25, two letters start at 26 and run to 26 + 676 - 1 =
    // 701, and three letters start at 702. For 4095, 4095 - 702 = 3393 = 5 x 676 + 0 x 26 + 13,
    // which gives f, a, n.
    const std::pair<unsigned, const char*> cases[] = {{0, "a"},     {1, "b"},      {25, "z"},     {26, "aa"},
                                                      {27, "ab"},   {51, "az"},    {52, "ba"},    {701, "zz"},
                                                      {702, "aaa"}, {4095, "fan"}, {18277, "zzz"}};
    for (auto [index, suffix] : cases)
        EXPECT_EQ(DeviceLetterSuffix(index), suffix) << index;
}

TEST_F(USBDeviceTest, SGCandidatesFromSysfsOrFromNamesThatOpen)
{
    USBDevice usb(t.host());
    // Without /sys/class/scsi_generic the candidates are the /dev/sg names, numeric or lettered,
    // that Open accepts; /dev/sg4096 is registered, yet the expected list leaves it out.
    for (const char* name : {"/dev/sg0", "/dev/sg12", "/dev/sgc", "/dev/sgaa", "/dev/sg4096"})
        t.storage.Add(name, SimDevice{});
    ASSERT_TRUE(usb.GetAllSGDevices());
    Lines opened = usb.SGPaths();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (Lines{"/dev/sg0", "/dev/sg12", "/dev/sgaa", "/dev/sgc"}));

    // Once the sysfs folder exists its entries become the list, in sorted order and without
    // opening any device, so sg1 appears with nothing behind it and the removed sg12 drops out.
    t.MakeDir("/sys/class/scsi_generic/sg1");
    t.MakeDir("/sys/class/scsi_generic/sg0");
    t.storage.Remove("/dev/sg12");
    ASSERT_TRUE(usb.GetAllSGDevices());
    EXPECT_EQ(usb.SGPaths(), (Lines{"/dev/sg0", "/dev/sg1"}));
    EXPECT_EQ(t.storage.Opens("/dev/sg0"), 1u); // the sysfs list opens nothing
    EXPECT_TRUE(contains(err.Diagnostics(), "USBDevice::GetAllSGDevices sysfs_sg_dir exists"));
}

TEST_F(LabelledDevices, FindsTheLabelledDeviceOrItsFirstPartition)
{
    struct Disk {
        std::string sg, sd;
        int host, channel, target, lun;
        std::string image;
        uint64_t partition = 0;
    };
    struct Case {
        const char* name;
        std::vector<Disk> disks;
        bool sgAbsent;
        bool found;
        std::string device;
        std::string failure;
    };
    const uint64_t part = kPartitionSector * 512ULL;
    // A match needs the sg device's SCSI id to agree with the block device's IDLUN word. The
    // 0x100, 0x205 and 0x301 row agrees only in the low bytes 0, 5 and 1, which is what is
    // compared. When two labels match, the later device wins.
    const Case cases[] = {
        {"whole device", {{"/dev/sg1", "/dev/sdb", 3, 0, 0, 0, "SECUPD"}}, false, true, "/dev/sdb", ""},
        {"first partition", {{"/dev/sg1", "/dev/sdb", 3, 0, 0, 0, "partitioned", part}}, false, true, "/dev/sdb1", ""},
        {"label that starts with SECUPD",
         {{"/dev/sg1", "/dev/sdc", 3, 0, 0, 0, "SECUPD7"}},
         false,
         true,
         "/dev/sdc",
         ""},
        {"other label", {{"/dev/sg1", "/dev/sdb", 3, 0, 0, 0, "OTHER"}}, false, false, "", ""},
        {"the labelled one of two",
         {{"/dev/sg0", "/dev/sda", 0, 0, 0, 0, "OTHER"}, {"/dev/sg2", "/dev/sdc", 5, 1, 2, 3, "SECUPD"}},
         false,
         true,
         "/dev/sdc",
         ""},
        {"later match replaces earlier",
         {{"/dev/sg0", "/dev/sda", 0, 0, 0, 0, "SECUPD7"}, {"/dev/sg2", "/dev/sdc", 5, 1, 2, 3, "SECUPD"}},
         false,
         true,
         "/dev/sdc",
         ""},
        {"low 8 bits of the ids compared",
         {{"/dev/sg1", "/dev/sdb", 3, 0x100, 0x205, 0x301, "SECUPD"}},
         false,
         true,
         "/dev/sdb",
         ""},
        {"no sg devices",
         {{"", "/dev/sdb", 3, 0, 0, 0, "SECUPD"}},
         false,
         false,
         "",
         "USBDevice::GetEmulatedSGDevices failed"},
        {"without the sg driver block devices are read directly",
         {{"", "/dev/sdb", 3, 0, 0, 0, "SECUPD"}},
         true,
         true,
         "/dev/sdb",
         ""},
        {"no block device", {{"/dev/sg1", "", 3, 0, 0, 0, ""}}, false, false, "", "USBDevice::GetSDDevices failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        for (const Disk& d : c.disks) {
            // An entry without a block device gets only an emulated sg device with a
            // default-constructed id.
            if (d.sd.empty()) {
                SGScsiId id;
                host.storage.Add(d.sg, SimDevice{1, id, std::nullopt, std::nullopt, "", 0, 0});
                continue;
            }
            host.storage.AddUSBDisk(d.sg, d.sd, d.host, d.channel, d.target, d.lun, Image(d.image), d.partition);
        }
        StderrCapture capture;
        USBDevice usb(host.host());
        usb.SetLabel("SECUPD");
        // With the sg driver marked absent the block devices are read directly, which is how
        // "/dev/sdb" is found with no sg device at all.
        usb.SetSGDriverAbsent(c.sgAbsent);
        std::string device;
        EXPECT_EQ(usb.GetDeviceWithLabel(device), c.found);
        EXPECT_EQ(device, c.device);
        Lines texts = capture.Diagnostics();
        if (!c.failure.empty()) {
            EXPECT_TRUE(contains(texts, c.failure));
        }
        // The found message appears exactly when a device is returned.
        EXPECT_EQ(contains(texts, "USBDevice::GetDeviceWithLabel -> found a device"), c.found);
    }
}

TEST_F(LabelledDevices, MismatchedOrNonEmulatedSGDevicesAreNotUsed)
{
    // The block device answers another LUN than the sg device.
    t.storage.AddUSBDisk("", "/dev/sdb", 3, 0, 0, 1, Image("SECUPD"));
    SGScsiId id;
    id.host_no = 3;
    t.storage.Add("/dev/sg1", SimDevice{1, id, std::nullopt, std::nullopt, "", 0, 0});
    // sg2 answers 0 to the emulated-host ioctl and is left out, and sg1 stays unmatched, so
    // Devices holds a single entry without a block path.
    t.storage.Add("/dev/sg2", SimDevice{0, id, std::nullopt, std::nullopt, "", 0, 0}); // not emulated
    USBDevice usb(t.host());
    usb.SetLabel("SECUPD");
    std::string device;
    EXPECT_FALSE(usb.GetDeviceWithLabel(device));
    EXPECT_EQ(usb.Devices().size(), 1u);
    EXPECT_EQ(usb.Devices().begin()->second.blockPath, "");
    EXPECT_EQ(t.storage.Opens("/dev/sdb"), 1u); // only the ioctls, no label read
}

TEST_F(LabelledDevices, MountRetriesUntilTheDeviceAppearsAndMounts)
{
    SystemIs(USBDevice::kOSRedHat);
    t.MakeDir("/work");
    USBDevice usb(t.host());
    usb.SetWorkFolder(t.Path("/work"));
    usb.SetLabel("SECUPD");
    // The device shows up during the second pause; the first mount fails.
    t.onSleep = [this] {
        if (t.sleeps.size() == 2)
            t.storage.AddUSBDisk("/dev/sg4", "/dev/sdd", 1, 0, 0, 0, Image("SECUPD"));
    };
    Shell().Sequence("mount", {32, 0});
    ASSERT_TRUE(usb.getDevicePath());
    // The mount point is made in the private work folder, by the program itself.
    const std::string mountPoint = t.Path("/work/SECUPD");
    EXPECT_EQ(usb.MountPoint(), mountPoint);
    struct stat st {
    };
    // lstat is used, so a symlink at the mount point would not pass as a directory; mode 0700
    // limits the folder to its owner.
    ASSERT_EQ(::lstat(mountPoint.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string mount = "mount -t vfat -oshortname=mixed,ro /dev/sdd " + mountPoint + " > /dev/null 2>&1";
    EXPECT_EQ(Shell().Commands(), (Lines{mount, mount}));
    EXPECT_EQ(t.sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
    Lines texts = err.Diagnostics();
    EXPECT_EQ(count(texts, "GetDevice Failed. Re-trying"), 2u);
    EXPECT_EQ(count(texts, "Mount Failed. Re-trying"), 1u);
}

TEST_F(USBDeviceTest, MountGivesUpAfterSixtyAttempts)
{
    SystemIs(USBDevice::kOSRedHat);
    t.MakeDir("/work");
    USBDevice usb(t.host());
    usb.SetWorkFolder(t.Path("/work"));
    usb.SetLabel("SECUPD");
    // With the sg driver absent and no block device, each of the 60 attempts fails and pauses 1000
    // ms, and no mount is ever tried.
    usb.SetSGDriverAbsent(true);
    EXPECT_FALSE(usb.getDevicePath());
    EXPECT_EQ(t.sleeps, std::vector<uint32_t>(60, 1000));
    Lines texts = err.Diagnostics();
    EXPECT_EQ(count(texts, "GetDevice Failed. Re-trying"), 60u);
    EXPECT_EQ(Shell().Count("mount"), 0u);
}

// A mount point that is not made fresh in the private work folder (none set,
// or something already stands at its name) is never mounted on.
TEST_F(USBDeviceTest, MountPointThatCannotBeMadeFreshStopsTheMount)
{
    SystemIs(USBDevice::kOSRedHat);
    t.MakeDir("/work");
    // The symlink takes the mount point's name; the final check that /elsewhere was never created
    // shows that making the mount point does not follow it.
    std::filesystem::create_symlink(t.Path("/elsewhere"), t.Path("/work/SECUPD"));
    // An empty work folder and an occupied name both stop before any pause or command.
    for (const std::string& work : {std::string(), t.Path("/work")}) {
        SCOPED_TRACE(work);
        USBDevice usb(t.host());
        usb.SetWorkFolder(work);
        usb.SetLabel("SECUPD");
        usb.SetSGDriverAbsent(true);
        Shell().Reset();
        t.sleeps.clear();
        EXPECT_FALSE(usb.getDevicePath());
        EXPECT_TRUE(contains(err.Diagnostics(), "mkdir Mount directory Failed."));
        EXPECT_TRUE(t.sleeps.empty());
        EXPECT_TRUE(Shell().Commands().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(t.Path("/elsewhere")));
}

TEST_F(USBDeviceTest, OnESXiTheHypervisorMountsTheDevice)
{
    SystemIs(USBDevice::kOSESXi);
    USBDevice usb(t.host());
    usb.SetLabel("SECUPD");
    Shell().Reset();
    // Each Sequence advances once per matching command: lsusb answers 1 and then 0, and the
    // listing answers 1 and then 0. One failure of each adds a round, which gives the twelve
    // commands and two 2000 ms pauses expected below.
    Shell().Sequence("lsusb", {1, 0});
    // The trailing blank keeps this rule from matching lsusb commands; rescan and automount match
    // no rule, so they succeed with exit 0.
    Shell().Sequence("ls ", {1, 0});
    ASSERT_TRUE(usb.getDevicePath());
    const std::string listed = "ls " + t.Path("/vmfs/volumes/") + " | grep SECUPD > /dev/null";
    const std::string rescan = "esxcli storage filesystem rescan";
    const std::string lsusb = "lsusb | grep -i 0624:0250 > /dev/null";
    const std::string automount = "esxcli storage filesystem automount";
    EXPECT_EQ(Shell().Commands(), (Lines{rescan, lsusb, rescan, lsusb, automount, rescan, listed, rescan, lsusb,
                                         automount, rescan, listed}));
    EXPECT_EQ(t.sleeps, (std::vector<uint32_t>{2000, 2000}));
    EXPECT_EQ(count(err.Diagnostics(), "getDevicePath: Device Not Found and Trying to Find again"), 1u);
    // On ESXi the mount point is the label's folder under /vmfs/volumes, with a trailing slash.
    EXPECT_EQ(usb.MountPoint(), t.Path("/vmfs/volumes/SECUPD/"));

    Shell().Reset();
    // On ESXi unmounting runs no command and succeeds.
    EXPECT_TRUE(usb.UnmountDevice());
    EXPECT_TRUE(Shell().Commands().empty());
}

TEST_F(USBDeviceTest, Unmount)
{
    SystemIs(USBDevice::kOSRedHat);
    USBDevice usb(t.host());
    usb.SetWorkFolder(t.Path("/work"));
    Shell().Reset();
    // Without SetLabel the mount point is still /work/SECUPD. umount with no rule succeeds, and an
    // exit of 1 makes UnmountDevice return false and log once.
    EXPECT_TRUE(usb.UnmountDevice());
    Shell().Answer("umount", 1);
    EXPECT_FALSE(usb.UnmountDevice());
    const std::string umount = "umount " + t.Path("/work/SECUPD") + " > /dev/null 2>&1";
    EXPECT_EQ(Shell().Commands(), (Lines{umount, umount}));
    EXPECT_EQ(count(err.Diagnostics(), "UnMount Failed."), 1u);
}

TEST_F(USBDeviceTest, UdevRulesWrittenCopiedReloadedAndRemoved)
{
    SystemIs(USBDevice::kOSRedHat);
    for (const char* folder : {"/etc/udev/rules.d", "/lib/udev/rules.d", "/run/udev/rules.d"})
        t.MakeDir(folder);
    t.WriteFile("/sbin/udevadm", "");
    t.MakeDir("/work");
    USBDevice usb(t.host());
    usb.SetWorkFolder(t.Path("/work"));
    Shell().Reset();
    ASSERT_TRUE(usb.InstallUdevRules());

    EXPECT_EQ(qrtest::slurp(t.Path("/work/00-secupd-vorn.rules")),
              "KERNEL==\"sd*\", ATTRS{model}==\"SECUPD\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"KES001\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"KES002\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"KES021\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"KES022\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"KES101\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"KES102\", OPTIONS+=\"last_rule\"\n");
    EXPECT_EQ(qrtest::slurp(t.Path("/work/98-secupdusb.rules")),
              "KERNEL==\"sd*\", ENV{UDISKS_PRESENTATION_NOPOLICY}=\"1\"\n"
              "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\", ENV{UDISKS_IGNORE}=\"1\"\n"
              "KERNEL==\"sd*\", ENV{UDISKS_IGNORE}=\"1\"\n"
              "\n");
    // Folder by folder, each of the two staged files is copied with cp -fH and set to 755, and a
    // single udevadm reload follows; the six flushes match the six copies in number.
    Lines expected;
    for (const char* folder : {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"}) {
        for (const char* file : {"98-secupdusb.rules", "00-secupd-vorn.rules"}) {
            expected.push_back("cp -fH " + t.Path("/work/") + file + " " + t.Path(folder) + " > /dev/null 2>&1");
            expected.push_back("chmod 755 " + t.Path(folder) + file + " > /dev/null 2>&1");
        }
    }
    expected.push_back(t.Path("/sbin/udevadm") + " control --reload-rules > /dev/null 2>&1");
    EXPECT_EQ(Shell().Commands(), expected);
    EXPECT_EQ(t.storage.Flushes(), 6);
    EXPECT_EQ(err.Diagnostics().back(), "Udev rule successfully Installed");

    // What the copies would have put there goes again.
    for (const char* folder : {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"}) {
        t.WriteFile(std::string(folder) + "98-secupdusb.rules", "x");
        t.WriteFile(std::string(folder) + "00-secupd-vorn.rules", "x");
    }
    Shell().Reset();
    // Uninstall removes the rule files from every rules folder and from the work folder, and runs
    // only the reload.
    usb.UninstallUdevRules();
    EXPECT_EQ(Shell().Commands(), (Lines{t.Path("/sbin/udevadm") + " control --reload-rules > /dev/null 2>&1"}));
    for (const char* folder : {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/", "/work/"}) {
        EXPECT_FALSE(std::filesystem::exists(t.Path(folder) + "98-secupdusb.rules")) << folder;
        EXPECT_FALSE(std::filesystem::exists(t.Path(folder) + "00-secupd-vorn.rules")) << folder;
    }
    EXPECT_EQ(err.Diagnostics().back(), "Udev  successfully Uninstalled");
}

TEST_F(USBDeviceTest, UdevReloadCommandAndMissingFolders)
{
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        bool cannotStart;
        Lines reload; // the commands after the copies
        bool installed;
    };
    // Only /lib/udev/rules.d exists, so each of the two missing folders is reported and the copies
    // come to four commands before the reload. udevadm is preferred when both tools exist. Having
    // no tool means no reload yet still success, and a reload that cannot start fails the install.
    const Case cases[] = {
        {"udevadm first",
         {"/sbin/udevadm", "/sbin/udevcontrol"},
         false,
         {"/sbin/udevadm control --reload-rules"},
         true},
        {"udevcontrol", {"/sbin/udevcontrol"}, false, {"/sbin/udevcontrol reload_rules"}, true},
        {"no reload tool", {}, false, {}, true},
        {"reload cannot start", {"/sbin/udevadm"}, true, {"/sbin/udevadm control --reload-rules"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.MakeDir("/lib/udev/rules.d");
        for (const std::string& tool : c.tools)
            host.WriteFile(tool, "");
        Shell().Reset();
        Shell().Answer("ps", 1);
        StderrCapture capture;
        host.MakeDir("/work");
        USBDevice usb(host.host());
        usb.SetWorkFolder(host.Path("/work"));
        // The second Reset drops whatever the constructor ran, so commands[0] is the first copy;
        // the rule on the /sbin/ prefix answers both reload tools.
        Shell().Reset();
        Shell().On(host.Path("/sbin/"), [&](const std::string&) { return ShellAnswer{0, "", c.cannotStart}; });
        EXPECT_EQ(usb.InstallUdevRules(), c.installed);
        Lines commands = Shell().Commands();
        ASSERT_EQ(commands.size(), 4 + c.reload.size());
        EXPECT_EQ(commands[0], "cp -fH " + host.Path("/work/98-secupdusb.rules ") + host.Path("/lib/udev/rules.d/") +
                                   " > /dev/null 2>&1");
        for (size_t i = 0; i < c.reload.size(); ++i)
            EXPECT_EQ(commands[4 + i], host.root() + c.reload[i] + " > /dev/null 2>&1");
        Lines texts = capture.Diagnostics();
        EXPECT_EQ(count(texts, " Path does not exists to copy udev file"), 2u);
        EXPECT_EQ(contains(texts, "failed RestartUdevRules"), c.cannotStart);
        EXPECT_EQ(texts.back(),
                  c.installed ? "Udev rule successfully Installed" : "Udev rule not successfully Installed");
    }
}

TEST_F(USBDeviceTest, OnSLESARunningHalDaemonIsStoppedAndStartedAgain)
{
    struct Case {
        const char* name;
        bool script;
        const char* status;
        bool stopCannotStart;
        Lines hal; // hal commands of install and uninstall
        bool installed;
    };
    // A status output containing "running" leads to stop during install and start during
    // uninstall, and "unused" means status only. A stop that cannot start fails the install, yet
    // start still runs at uninstall.
    const Case cases[] = {
        {"running", true, "HAL daemon running\n", false, {"status", "stop", "start"}, true},
        {"not running", true, "unused\n", false, {"status"}, true},
        {"no hal daemon", false, "", false, {}, true},
        {"stop cannot start", true, "running", true, {"status", "stop", "start"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.WriteFile("/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\n");
        const std::string hal = host.Path("/etc/init.d/haldaemon");
        if (c.script) {
            host.WriteFile("/etc/init.d/haldaemon", "#!/bin/sh\n");
            ::chmod(hal.c_str(), 0755);
        }
        Shell().Reset();
        StderrCapture capture;
        host.MakeDir("/work");
        USBDevice usb(host.host());
        usb.SetWorkFolder(host.Path("/work"));
        ASSERT_EQ(usb.OSType(), USBDevice::kOSSLES);
        Shell().Answer(hal + " status", 0, c.status);
        Shell().On(hal + " stop", [&](const std::string&) { return ShellAnswer{0, "", c.stopCannotStart}; });
        EXPECT_EQ(usb.InstallUdevRules(), c.installed);
        usb.UninstallUdevRules();
        Lines halCommands;
        // Keeps only the action word: the path and its blank are cut, then everything from the
        // next blank.
        for (const std::string& command : with_prefix(Shell().Commands(), hal)) {
            std::string rest = command.substr(hal.size() + 1);
            halCommands.push_back(rest.substr(0, rest.find(' ')));
        }
        EXPECT_EQ(halCommands, c.hal);
        if (c.hal.size() == 3) {
            // The start is the very last command, after uninstall's reload.
            EXPECT_EQ(Shell().Commands().back(), hal + " start > /dev/null 2>&1");
        }
        Lines texts = capture.Diagnostics();
        EXPECT_EQ(contains(texts, "stopped haldaemon"), c.installed && c.hal.size() == 3);
        EXPECT_EQ(contains(texts, "failed to stop the haldaemon"), !c.installed);
        EXPECT_EQ(contains(texts, "started haldaemon"), c.hal.size() == 3);
    }
}

// Rules are staged only in the private work folder: files planted at the old
// fixed names in "/tmp" are never touched, and a staging write that fails (no
// work folder, or a name already taken there) installs nothing.
TEST_F(USBDeviceTest, RulesThatCannotBeStagedAreNotInstalled)
{
    SystemIs(USBDevice::kOSRedHat);
    t.MakeDir("/etc/udev/rules.d");
    t.WriteFile("/victim", "keep");
    // The symlink at the old fixed /tmp name points at /victim, and a file already in /work takes
    // one staging name. The checks at the end show that neither is written through.
    std::filesystem::create_symlink(t.Path("/victim"), t.Path("/tmp/00-secupd-vorn.rules"));
    t.MakeDir("/work");
    t.WriteFile("/work/98-secupdusb.rules", "planted");
    for (const std::string& work : {std::string(), t.Path("/work")}) {
        SCOPED_TRACE(work);
        USBDevice usb(t.host());
        usb.SetWorkFolder(work);
        Shell().Reset();
        // Both an empty work folder and a taken name fail before any cp, so the rules folder stays
        // empty.
        EXPECT_FALSE(usb.InstallUdevRules());
        EXPECT_TRUE(Shell().Commands().empty());
        EXPECT_EQ(err.Diagnostics().back(), "Udev rule not successfully Installed");
    }
    EXPECT_EQ(qrtest::slurp(t.Path("/victim")), "keep");
    EXPECT_TRUE(std::filesystem::is_empty(t.Path("/etc/udev/rules.d")));
}

TEST_F(USBDeviceTest, CleanMountedPartitionRescansOnESXiUntilTheDeviceIsGone)
{
    struct Case {
        const char* name;
        std::vector<int> rescan;
        std::vector<int> listed;
        size_t rounds;
        std::vector<uint32_t> sleeps;
        const char* text;
    };
    // Each round runs a rescan and then the listing, whose exit 1 (grep found nothing) means the
    // device is gone. At most five rounds run, with a 2000 ms pause between rounds and none after
    // the last; a failing rescan uses up all five.
    const Case cases[] = {
        {"gone at once", {0}, {1}, 1, {}, "Device Removed, Quitting"},
        {"gone in the third round", {0}, {0, 0, 1}, 3, {2000, 2000}, "Device Removed, Quitting"},
        {"never gone", {0}, {0}, 5, {2000, 2000, 2000, 2000}, "Trying to find device after rescan"},
        {"rescan fails", {1}, {1}, 5, {2000, 2000, 2000, 2000}, "Rescan Failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.systemName = "VMkernel";
        Shell().Reset();
        Shell().Answer("ps", 1);
        StderrCapture capture;
        USBDevice usb(host.host());
        usb.SetLabel("SECUPD");
        Shell().Reset();
        Shell().Sequence("esxcli storage filesystem rescan", c.rescan);
        Shell().Sequence("ls ", c.listed);
        usb.CleanMountedPartition();
        EXPECT_EQ(Shell().Count("esxcli storage filesystem rescan"), c.rounds);
        EXPECT_EQ(host.sleeps, c.sleeps);
        Lines texts = capture.Diagnostics();
        EXPECT_EQ(count(texts, "Trying to rescan to remove stale SECUPD link"), c.rounds);
        EXPECT_TRUE(contains(texts, c.text));
        EXPECT_EQ(texts.back(), "Leaving CleanMountedPartition");
        // After a successful rescan the listing comes second and, unlike getDevicePath's, also
        // sends standard error to /dev/null.
        if (c.rescan[0] == 0) {
            EXPECT_EQ(Shell().Commands()[1], "ls " + host.Path("/vmfs/volumes/") + " | grep SECUPD > /dev/null 2>&1");
        }
    }

    SystemIs(USBDevice::kOSRedHat);
    USBDevice usb(t.host());
    Shell().Reset();
    // On a system other than ESXi nothing runs, yet the leaving message is still the last line.
    usb.CleanMountedPartition();
    EXPECT_TRUE(Shell().Commands().empty());
    EXPECT_EQ(err.Diagnostics().back(), "Leaving CleanMountedPartition");
}

namespace
{

// What one shell makes of a command whose program is replaced by a stub that
// writes to both streams and ends with status 7.
struct ShellMeaning {
    bool started = false;
    int status = -1;
    std::string out, err;
};

ShellMeaning meaning_under(const std::vector<std::string>& shell, const std::string& stub, const std::string& command)
{
    util::ChildOptions o;
    o.argv = shell;
    o.argv.push_back("-c");
    // Keeps everything from the command's first blank and puts the stub in front, so "mount -t
    // vfat ... > /dev/null 2>&1" runs as "<stub> -t vfat ... > /dev/null 2>&1" and the
    // redirections are judged as written.
    o.argv.push_back(stub + command.substr(command.find(' ')));
    o.search_path = true;
    o.in = util::ChildStream::null();
    o.time_limit = std::chrono::seconds(60);
    o.drain_grace = std::chrono::milliseconds(3000); // a background stub still writes
    util::ChildResult r = util::run_child(o);
    ShellMeaning m;
    // A 127 exit whose error says "not found" without naming the stub is read as the shell program
    // itself being absent; the caller then skips that shell.
    m.started = r.started && !(r.exited() && r.exit_code() == 127 && r.err.find("not found") != std::string::npos &&
                               r.err.find(stub) == std::string::npos);
    // A child that did not exit normally gets status -1.
    m.status = r.exited() ? r.exit_code() : -1;
    m.out = r.out;
    m.err = r.err;
    return m;
}

} // namespace

// Every command the identity-module collection hands to "/bin/sh" means the
// same under bash, dash (Debian's and Ubuntu's /bin/sh) and busybox's shell:
// the program runs in the foreground, its status is the command's status and
// its output goes to /dev/null. "cmd &> file" fails this under dash, where it
// is "cmd &" followed by "> file": status 0 while cmd still runs.
TEST_F(LabelledDevices, ShellCommandsMeanTheSameUnderBashDashAndBusybox)
{
    qrtest::TempDir bin;
    const std::string stub = bin.file("stub");
    {
        std::ofstream f(stub);
        // The stub writes one line to each stream and exits 7, so a command keeps its meaning only
        // when the shell reports 7 and both streams stay empty.
        f << "#!/bin/sh\necho out; echo err >&2; exit 7\n";
    }
    ASSERT_EQ(::chmod(stub.c_str(), 0755), 0);

    SystemIs(USBDevice::kOSSLES);
    for (const char* folder : {"/etc/udev/rules.d", "/lib/udev/rules.d", "/run/udev/rules.d"})
        t.MakeDir(folder);
    t.WriteFile("/sbin/udevadm", "");
    t.WriteFile("/etc/init.d/haldaemon", "#!/bin/sh\n");
    ::chmod(t.Path("/etc/init.d/haldaemon").c_str(), 0755);
    t.MakeDir("/work");
    USBDevice usb(t.host());
    usb.SetWorkFolder(t.Path("/work"));
    usb.SetLabel("SECUPD");
    t.storage.AddUSBDisk("/dev/sg4", "/dev/sdd", 1, 0, 0, 0, Image("SECUPD"));
    Shell().Reset();
    // A running hal daemon adds hal stop and start to the run, so every kind of silenced command
    // is collected.
    Shell().Answer(t.Path("/etc/init.d/haldaemon") + " status", 0, "running");
    ASSERT_TRUE(usb.InstallUdevRules());
    ASSERT_TRUE(usb.getDevicePath());
    ASSERT_TRUE(usb.UnmountDevice());
    usb.UninstallUdevRules();
    Lines silenced;
    for (const std::string& command : Shell().Commands())
        if (command.find("/dev/null") != std::string::npos)
            silenced.push_back(command);
    ASSERT_GE(silenced.size(), 15u); // mount, umount, 6 cp and 6 chmod, reloads, hal stop and start

    const std::vector<std::vector<std::string>> shells = {{"bash"}, {"dash"}, {"busybox", "sh"}};
    size_t shellsFound = 0;
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.front());
        // A shell that cannot even run the plain probe is taken as not installed and is skipped.
        if (!meaning_under(shell, stub, "x > /dev/null 2>&1").started)
            continue;
        ++shellsFound;
        for (const std::string& command : silenced) {
            SCOPED_TRACE(command);
            const ShellMeaning m = meaning_under(shell, stub, command);
            EXPECT_EQ(m.status, 7);
            EXPECT_EQ(m.out, "");
            EXPECT_EQ(m.err, "");
        }
        // The check itself tells the bash-only notation apart where the shell reads it otherwise.
        if (shell.front() == "dash") {
            EXPECT_EQ(meaning_under(shell, stub, "x &> /dev/null").status, 0);
        }
    }
    // At least two shells must be found, or the test is skipped.
    if (shellsFound < 2)
        GTEST_SKIP() << "dash or busybox is not installed";
}
