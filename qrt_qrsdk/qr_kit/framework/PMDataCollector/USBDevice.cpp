/*
 * Classifies the system once in the constructor, and that type steers most later steps. Device
 * search runs in stages that share sgPaths_ and devices_: SCSI-generic candidates are listed,
 * those on an emulated host keep their SCSI ids, /dev/sd block devices are matched to them, and
 * each match's FAT label is read. getDevicePath repeats that search and mounts the hit read-only
 * in the work folder; on ESXi it instead waits for the hypervisor to mount the device. The rule
 * methods stage udev files in the work folder, copy them into the system rule folders, and later
 * remove them. Every fixed path goes through Path, so a host root redirects them all.
 */
#include "PMDataCollector/USBDevice.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PMDataCollector/FATVolumeLabel.h"
#include "qr_QRBaseUtils/ShellCommand.h"
#include "util/unique_fd.h"

// __LINE__ is the line where USB_DIAG is used, not this one.
#define USB_DIAG(text) std::fprintf(PlatformDiagnostics(), "%s:%d %s\n", __FILE__, __LINE__, (text))

namespace
{

namespace fs = std::filesystem;

// Used by both getDevicePath loops; on the mount path each failed attempt pauses 1 s, so giving up
// takes at least about a minute.
constexpr int kMountAttempts = 60;
constexpr int kCleanRounds = 5;
constexpr unsigned kSGNameCount = 4096;
// 26 + 676 + 17576 one- to three-letter suffixes; DeviceLetterSuffix(18277) is "zzz".
constexpr unsigned kSDNameCount = 18278; // "a" to "zzz"
constexpr size_t kCommandOutputBytes = 512;
// read_lines checks this before each line, so the line that crosses the limit is still kept.
constexpr size_t kReleaseFileBytes = 64 * 1024;

const char* const kMountFolder = "SECUPD";
const char* const kESXiMountPoint = "/vmfs/volumes/SECUPD/";
const char* const kSysfsSGFolder = "/sys/class/scsi_generic";
// Each folder ends in "/" because targets are formed as folder + file with no separator.
const char* const kRuleFolders[] = {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"};
const char* const kModelRuleFile = "00-secupd-vorn.rules";
const char* const kUdisksRuleFile = "98-secupdusb.rules";
const char* const kHalDaemon = "/etc/init.d/haldaemon";

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

bool is_directory(const std::string& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The lines of a small text file; none when it does not open.
std::vector<std::string> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    size_t total = 0;
    // The +1 counts the newline that getline drops.
    while (total < kReleaseFileBytes && std::getline(in, line)) {
        total += line.size() + 1;
        lines.push_back(line);
    }
    return lines;
}

bool first_line_contains(const std::string& path, const char* text)
{
    std::vector<std::string> lines = read_lines(path);
    // Only the first line is searched.
    return !lines.empty() && lines.front().find(text) != std::string::npos;
}

bool any_line_contains(const std::string& path, const char* text)
{
    for (const std::string& line : read_lines(path)) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Creates path (in the private work folder) holding text; false when it cannot be written whole.
bool write_new_file(const std::string& path, const std::string& text)
{
    // O_EXCL with O_NOFOLLOW makes open fail when anything, a link included, already stands at
    // path, so only a newly created file is written.
    util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
        return false;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        // A write of 0 bytes counts as failure; without that check the loop could repeat forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// True when text, after leading blanks, is a number whose value is 0.
bool reads_as_zero(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    long value = std::strtol(begin, &end, 10);
    // end != begin rejects text without digits: "" and "x" give false, while "0\n" from echo $?
    // gives true.
    return end != begin && value == 0;
}

} // namespace

// Bijective base 26: n starts at index + 1, each step prepends (n - 1) % 26 and continues with (n
// - 1) / 26. For 26: n = 27 gives 'a', then n = 1 gives 'a', so "aa".
std::string DeviceLetterSuffix(unsigned index)
{
    std::string suffix;
    for (unsigned n = index + 1; n > 0; n = (n - 1) / 26)
        suffix.insert(suffix.begin(), static_cast<char>('a' + (n - 1) % 26));
    return suffix;
}

USBDevice::USBDevice(const PMDataHost& host) : host_(host)
{
    // Classification must come first so the ESX check below sees osType_; when root is refused it
    // stays unclassified and the arbitrator counts as clear.
    getLinuxOSVer();
    if (osType_ == kOSESX || osType_ == kOSESXi) {
        const char* command = osType_ == kOSESX ? "ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null"
                                                : "ps | grep -i -q vmware-usbarbitrator  > /dev/null";
        // grep -q exits 0 only when a process matched; any other status counts as no arbitrator.
        if (Run(command) == 0) {
            USB_DIAG("usbarbitrator serice is running.. please stop it");
            arbitratorClear_ = false;
        } else {
            arbitratorClear_ = true;
        }
    } else {
        arbitratorClear_ = true;
    }
}

USBDevice::~USBDevice()
{
    USB_DIAG("USBDevice::~USBDevice");
}

int USBDevice::Run(const std::string& command)
{
    return ShellCommands().Run(command);
}

std::optional<std::string> USBDevice::executeCmd(const std::string& command)
{
    std::optional<std::string> output = ShellCommands().Capture(command, kCommandOutputBytes);
    if (!output) {
        USB_DIAG("executeCmd : popen failed");
        return std::nullopt;
    }
    // The result is trimmed to the limit even when Capture returns more.
    if (output->size() > kCommandOutputBytes)
        output->resize(kCommandOutputBytes);
    return output;
}

void USBDevice::Sleep(uint32_t milliseconds)
{
    host_.sleep(milliseconds);
}

bool USBDevice::getLinuxOSVer()
{
    // Later calls skip the root check as well as the file tests.
    if (osType_ != kOSUnclassified) {
        USB_DIAG("getLinuxOSVer OS Version previously set");
        return true;
    }
    if (!host_.becomeRoot()) {
        USB_DIAG("getLinuxOSVer:user is not root");
        return false;
    }
    std::optional<std::string> system = host_.systemName();
    // The whole system name is compared, ignoring case.
    if (system && ::strcasecmp(system->c_str(), "VMkernel") == 0) {
        osType_ = kOSESXi;
        USB_DIAG("getLinuxOSVer: ESXi Found");
        return true;
    }
    if (exists(Path("/etc/vmware-release"))) {
        if (first_line_contains(Path("/etc/vmware-release"), "VMware ESX ")) {
            osType_ = kOSESX;
            USB_DIAG("getLinuxOSVer: ESX Found");
            return true;
        }
        // An unrecognised VMware release falls through to the later tests.
        USB_DIAG("getLinuxOSVer: Unrecognized VMWare Found");
    }
    if (exists(Path("/etc/redhat-release"))) {
        const std::string release = Path("/etc/redhat-release");
        if (first_line_contains(release, "Red Hat")) {
            osType_ = kOSRedHat;
            USB_DIAG("getLinuxOSVer REDHAT found");
            return true;
        }
        if (first_line_contains(release, "XenServer")) {
            osType_ = kOSXenServer;
            USB_DIAG("getLinuxOSVer Xenserver found");
            return true;
        }
        // The presence of /zph-version decides between the two tests: without it only "Cent" is
        // looked for, with it only the version marker; "Red Hat" and "XenServer" are checked
        // before either.
        if (!exists(Path("/zph-version"))) {
            if (first_line_contains(release, "Cent")) {
                osType_ = kOSCentOS;
                USB_DIAG("getLinuxOSVer CentOS found");
                return true;
            }
        } else if (any_line_contains(Path("/zph-version"), "ZPH_MAJOR_VERSION")) {
            osType_ = kOSMRVQOR;
            USB_DIAG("getLinuxOSVer: NEW MRV(QOR) Found");
            return true;
        }
    }
    if (exists(Path("/etc/SuSE-release"))) {
        osType_ = kOSSLES;
        USB_DIAG("getLinuxOSVer: SLES Found");
        return true;
    }
    // read_lines yields nothing for a missing file, so these tests need no existence check.
    if (any_line_contains(Path("/VERSION"), "ZPH_MAJOR_VERSION")) {
        osType_ = kOSMRV;
        USB_DIAG("getLinuxOSVer: MRV(ZPH) Found");
        return true;
    }
    if (any_line_contains(Path("/VER_INFO"), "QOR_MAJOR_VERSION")) {
        osType_ = kOSMRV;
        USB_DIAG("getLinuxOSVer: MRV(QOR) Found");
        return true;
    }
    // Anything unrecognised is handled as the generic Linux type.
    osType_ = kOSRedHat;
    return true;
}

bool USBDevice::isSGDriverLoaded()
{
    if (osType_ == kOSESX || osType_ == kOSESXi) {
        USB_DIAG("isSGDriverLoaded():ESX or ESXi Found");
        return false;
    }
    // The command prints grep's exit status, 0 when sg is listed as a whole word; missing output
    // counts as not loaded.
    std::optional<std::string> output = executeCmd("lsmod | grep -w sg >/dev/null;echo $?");
    return output && reads_as_zero(*output);
}

bool USBDevice::GetAllSGDevices()
{
    USB_DIAG("USBDevice::GetAllSGDevices Start");
    sgPaths_.clear();
    const std::string sysfs = Path(kSysfsSGFolder);
    if (is_directory(sysfs)) {
        USB_DIAG("USBDevice::GetAllSGDevices sysfs_sg_dir exists");
        std::error_code ec;
        // Each sysfs entry name becomes a /dev path; an error partway through discards the partial
        // list.
        fs::directory_iterator it(sysfs, ec), end;
        for (; !ec && it != end; it.increment(ec))
            sgPaths_.push_back("/dev/" + it->path().filename().string());
        if (ec) {
            sgPaths_.clear();
            return false;
        }
        // The order is textual, so "/dev/sg10" sorts before "/dev/sg2".
        std::sort(sgPaths_.begin(), sgPaths_.end());
    } else {
        // The kernel names SCSI-generic devices with numbers; the letter names are tried as well.
        for (unsigned i = 0; i < kSGNameCount; ++i) {
            // The opened device is only a probe; the temporary closes it right after the check. Up
            // to 8192 names are tried.
            for (const std::string& name : {"/dev/sg" + std::to_string(i), "/dev/sg" + DeviceLetterSuffix(i)}) {
                if (host_.storage->Open(name))
                    sgPaths_.push_back(name);
            }
        }
    }
    USB_DIAG("USBDevice::GetAllSGDevices Start");
    return true;
}

bool USBDevice::GetEmulatedSGDevices()
{
    bool stored = false;
    for (const std::string& path : sgPaths_) {
        std::unique_ptr<IStorageDevice> device = host_.storage->Open(path);
        if (!device)
            continue;
        int emulated = 0;
        SGScsiId id;
        // Candidates that fail either ioctl or report a host that is not emulated are left out;
        // operator[] below creates the entry with an empty block path.
        if (!device->EmulatedHost(emulated) || emulated == 0 || !device->ScsiId(id))
            continue;
        devices_[path].id = id;
        stored = true;
    }
    return stored;
}

bool USBDevice::GetSDDevices()
{
    bool answered = false;
    for (unsigned i = 0; i < kSDNameCount; ++i) {
        const std::string name = "/dev/sd" + DeviceLetterSuffix(i);
        std::unique_ptr<IStorageDevice> device = host_.storage->Open(name);
        if (!device)
            continue;
        uint32_t idWord = 0;
        int bus = 0;
        // A device failing either ioctl does not count toward the answer.
        if (!device->IdLun(idWord) || !device->BusNumber(bus))
            continue;
        answered = true;
        // Without sg, entries are keyed by the block path and keep a default SCSI id.
        if (sgDriverAbsent_) {
            devices_[name].blockPath = name;
            continue;
        }
        // Host number is compared with the bus number, and the low bytes of target, LUN and
        // channel with bytes 0, 1 and 2 of the id word: 0x00020100 means target 0, LUN 1, channel
        // 2. When several block devices match, the last one scanned wins.
        for (auto& [path, entry] : devices_) {
            const SGScsiId& id = entry.id;
            if (id.host_no == bus && static_cast<uint32_t>(id.scsi_id & 0xFF) == (idWord & 0xFF) &&
                static_cast<uint32_t>(id.lun & 0xFF) == ((idWord >> 8) & 0xFF) &&
                static_cast<uint32_t>(id.channel & 0xFF) == ((idWord >> 16) & 0xFF))
                entry.blockPath = name;
        }
    }
    return answered;
}

std::string USBDevice::ReadVolumeLabel(const std::string& blockPath)
{
    std::unique_ptr<IStorageDevice> device = host_.storage->Open(blockPath);
    return device ? ReadFATVolumeLabel(*device) : std::string();
}

bool USBDevice::GetDeviceWithLabel(std::string& devicePath)
{
    USB_DIAG("USBDevice::GetDeviceWithLabel Start");
    // Every attempt scans afresh: the device may have appeared since the last one.
    devices_.clear();
    if (!sgDriverAbsent_) {
        if (!GetAllSGDevices()) {
            USB_DIAG("USBDevice::GetAllSGDevices failed");
            return false;
        }
        if (!GetEmulatedSGDevices()) {
            USB_DIAG("USBDevice::GetEmulatedSGDevices failed");
            return false;
        }
    }
    if (!GetSDDevices()) {
        USB_DIAG("USBDevice::GetSDDevices failed");
        return false;
    }
    bool found = false;
    for (const auto& [path, entry] : devices_) {
        // An sg device without a matching block device has nothing to read.
        if (entry.blockPath.empty())
            continue;
        std::string candidate = entry.blockPath;
        std::string label = ReadVolumeLabel(candidate);
        // The whole disk is tried first, then its first partition, e.g. "/dev/sdb" then
        // "/dev/sdb1".
        if (label.empty()) {
            candidate = entry.blockPath + "1";
            label = ReadVolumeLabel(candidate);
        }
        // A prefix match, so an empty label_ accepts any non-empty label; the loop does not stop,
        // so the last match in map order is returned.
        if (!label.empty() && label.compare(0, label_.size(), label_) == 0) {
            devicePath = candidate;
            found = true;
            USB_DIAG("USBDevice::GetDeviceWithLabel -> found a device");
        }
    }
    USB_DIAG("USBDevice::GetDeviceWithLabel :End");
    return found;
}

std::string USBDevice::MountPoint() const
{
    if (osType_ == kOSESXi)
        return Path(kESXiMountPoint);
    // Without a work folder this is "", which makes getDevicePath and UnmountDevice fail.
    return workFolder_.empty() ? std::string() : workFolder_ + "/" + kMountFolder;
}

bool USBDevice::getDevicePath()
{
    if (osType_ == kOSESXi) {
        const std::string listed = "ls " + Path("/vmfs/volumes/") + " | grep " + label_ + " > /dev/null";
        for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
            Run("esxcli storage filesystem rescan");
            // This continue skips the pause, so attempts made while the device is absent follow
            // each other without waiting.
            if (Run("lsusb | grep -i 0624:0250 > /dev/null") != 0)
                continue; // the controller's USB device is not there yet
            Run("esxcli storage filesystem automount");
            Run("esxcli storage filesystem rescan");
            Sleep(2000);
            if (Run(listed) == 0)
                return true;
            USB_DIAG("getDevicePath: Device Not Found and Trying to Find again");
        }
        return false;
    }
    // Made here, inside the private work folder: nothing planted can stand in for it.
    const std::string mountPoint = MountPoint();
    // mkdir fails when the folder already exists, so the mount point must not exist yet.
    if (mountPoint.empty() || ::mkdir(mountPoint.c_str(), 0700) != 0) {
        USB_DIAG("mkdir Mount directory Failed.");
        return false;
    }
    for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
        std::string device;
        if (!GetDeviceWithLabel(device)) {
            USB_DIAG("GetDevice Failed. Re-trying");
            Sleep(1000);
            continue;
        }
        if (Run("mount -t vfat -oshortname=mixed,ro " + device + " " + mountPoint + " > /dev/null 2>&1") == 0)
            return true;
        USB_DIAG("Mount Failed. Re-trying");
        Sleep(1000);
    }
    return false;
}

bool USBDevice::UnmountDevice()
{
    if (osType_ == kOSESXi)
        return true;
    // Here any non-zero exit is failure, unlike the rule commands, which fail only on -1.
    if (MountPoint().empty() || Run("umount " + MountPoint() + " > /dev/null 2>&1") != 0) {
        USB_DIAG("UnMount Failed.");
        return false;
    }
    return true;
}

bool USBDevice::WriteRuleFiles()
{
    std::string models;
    // One line per model name, seven in all.
    for (const char* model : {"SECUPD", "KES001", "KES002", "KES021", "KES022", "KES101", "KES102"})
        models += std::string("KERNEL==\"sd*\", ATTRS{model}==\"") + model + "\", OPTIONS+=\"last_rule\"\n";
    if (workFolder_.empty() || !write_new_file(workFolder_ + "/" + kModelRuleFile, models))
        return false;
    const std::string udisks = "KERNEL==\"sd*\", ENV{UDISKS_PRESENTATION_NOPOLICY}=\"1\"\n"
                               "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\", ENV{UDISKS_IGNORE}=\"1\"\n"
                               "KERNEL==\"sd*\", ENV{UDISKS_IGNORE}=\"1\"\n"
                               "\n";
    return write_new_file(workFolder_ + "/" + kUdisksRuleFile, udisks);
}

bool USBDevice::InstallUdevRules()
{
    // Rules that were not staged whole are not installed: nothing else may stand at their names.
    if (!WriteRuleFiles()) {
        USB_DIAG("Udev rule not successfully Installed");
        return false;
    }
    // Missing folders are skipped; for cp and chmod only -1 (the command could not run) is
    // reported, and installation continues either way.
    for (const char* folder : kRuleFolders) {
        const std::string target = Path(folder);
        if (!is_directory(target)) {
            USB_DIAG(" Path does not exists to copy udev file");
            continue;
        }
        for (const char* file : {kUdisksRuleFile, kModelRuleFile}) {
            if (Run("cp -fH " + workFolder_ + "/" + file + " " + target + " > /dev/null 2>&1") == -1)
                USB_DIAG("CopyFile fdi file failed");
            if (Run("chmod 755 " + target + file + " > /dev/null 2>&1") == -1)
                USB_DIAG("Change file permission to 755");
            host_.storage->FlushFileSystems();
        }
    }
    // On SLES with a running hal daemon, the result comes from stopping it, not from this reload.
    const bool reloaded = RestartUdevRules();
    if (osType_ == kOSSLES && IsHalDaemonRunning()) {
        // Set before the stop attempt, so UninstallUdevRules tries a restart even when the stop
        // did not run.
        halWasRunning_ = true;
        if (Run(Path(kHalDaemon) + " stop > /dev/null 2>&1") == -1) {
            USB_DIAG("failed to stop the haldaemon");
            USB_DIAG("Udev rule not successfully Installed");
            return false;
        }
        USB_DIAG("stopped haldaemon");
        USB_DIAG("Udev rule successfully Installed");
        return true;
    }
    USB_DIAG(reloaded ? "Udev rule successfully Installed" : "Udev rule not successfully Installed");
    return reloaded;
}

void USBDevice::UninstallUdevRules()
{
    // Errors are ignored, so files that are already gone cause no failure.
    std::error_code ec;
    for (const char* folder : kRuleFolders) {
        for (const char* file : {kUdisksRuleFile, kModelRuleFile})
            fs::remove(Path(folder) + file, ec);
    }
    // The staged copies go too, so that nothing of the rules is left behind.
    for (const char* file : {kUdisksRuleFile, kModelRuleFile}) {
        if (!workFolder_.empty())
            fs::remove(workFolder_ + "/" + file, ec);
    }
    RestartUdevRules();
    // Resetting the flag keeps a second uninstall from starting the daemon again.
    if (osType_ == kOSSLES && halWasRunning_) {
        halWasRunning_ = false;
        if (Run(Path(kHalDaemon) + " start > /dev/null 2>&1") == -1)
            USB_DIAG("failed to start the haldaemon");
        else
            USB_DIAG("started haldaemon");
    }
    USB_DIAG("Udev  successfully Uninstalled");
}

bool USBDevice::RestartUdevRules()
{
    int status;
    // udevadm is preferred; when neither tool exists the reload counts as done.
    if (exists(Path("/sbin/udevadm")))
        status = Run(Path("/sbin/udevadm") + " control --reload-rules > /dev/null 2>&1");
    else if (exists(Path("/sbin/udevcontrol")))
        status = Run(Path("/sbin/udevcontrol") + " reload_rules > /dev/null 2>&1");
    else
        return true;
    // Only -1, a command that could not run, is failure; a non-zero exit status still returns
    // true.
    if (status == -1) {
        USB_DIAG("failed RestartUdevRules");
        return false;
    }
    return true;
}

bool USBDevice::IsHalDaemonRunning()
{
    const std::string script = Path(kHalDaemon);
    // A script that cannot be executed means not running, without starting a shell.
    if (::access(script.c_str(), X_OK) != 0)
        return false;
    std::optional<std::string> output = executeCmd(script + " status");
    return output && output->find("running") != std::string::npos;
}

void USBDevice::CleanMountedPartition()
{
    // On other systems nothing is done besides the closing message.
    if (osType_ == kOSESXi) {
        const std::string listed = "ls " + Path("/vmfs/volumes/") + " | grep " + label_ + " > /dev/null 2>&1";
        for (int round = 0; round < kCleanRounds; ++round) {
            // The pause comes between rounds only: at most 5 rescans and 4 pauses of 2 s.
            if (round > 0)
                Sleep(2000);
            USB_DIAG("Trying to rescan to remove stale SECUPD link");
            // A failed rescan uses up a round without checking the listing.
            if (Run("esxcli storage filesystem rescan") != 0) {
                USB_DIAG("Rescan Failed.");
                continue;
            }
            USB_DIAG("Trying to find device after rescan");
            // A non-zero grep status means the label is no longer listed, which ends the rounds.
            if (Run(listed) != 0) {
                USB_DIAG("Device Removed, Quitting");
                break;
            }
        }
    }
    USB_DIAG("Leaving CleanMountedPartition");
}
