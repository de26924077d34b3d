#pragma once
// The simulated host of the identity-module tests: a shell runner that records
// every command and answers from rules, SCSI-generic and block devices backed
// by image files, a private root folder, recorded pauses, and a stderr capture.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PMDataCollector/PMDataHost.h"
#include "PMDataCollector/StoragePort.h"
#include "qr_QRBaseUtils/ShellCommand.h"
#include "test_support.h"

namespace pmsim
{

// What a command does: its exit code (0 to 255), its output, or that no shell could start.
struct ShellAnswer {
    int exitCode = 0;
    std::string output;
    bool cannotStart = false;
};

class RecordingShell final : public IShellCommandRunner
{
  public:
    using Rule = std::function<ShellAnswer(const std::string& command)>;

    // Forgets commands and rules; every command then succeeds without output.
    void Reset();
    // Commands that start with prefix are answered by rule; the rule added last wins.
    void On(const std::string& prefix, Rule rule);
    void Answer(const std::string& prefix, int exitCode, const std::string& output = "");
    // The n-th command with prefix gets exitCodes[n]; the last one repeats.
    void Sequence(const std::string& prefix, std::vector<int> exitCodes);

    // Every command in order, Capture ones too.
    const std::vector<std::string>& Commands() const { return commands_; }
    size_t Count(const std::string& prefix) const;

    int Run(const std::string& command) override;
    std::optional<std::string> Capture(const std::string& command, size_t maxBytes) override;

  private:
    ShellAnswer Answer(const std::string& command);
    std::vector<std::pair<std::string, Rule>> rules_;
    std::vector<std::string> commands_;
};

// The runner the test main installs for the whole process.
RecordingShell& Shell();

// One simulated device file: what its ioctls answer and where its bytes lie.
struct SimDevice {
    std::optional<int> emulatedHost; // SG_EMULATED_HOST answer; none: the ioctl fails
    std::optional<SGScsiId> scsiId;  // SG_GET_SCSI_ID
    std::optional<uint32_t> idWord;  // SCSI_IOCTL_GET_IDLUN
    std::optional<int> busNumber;    // SCSI_IOCTL_GET_BUS_NUMBER
    std::string imagePath;           // bytes of the device: this file from offset on, length bytes
    uint64_t offset = 0;
    uint64_t length = 0;
};

class SimulatedStorage final : public IStoragePort
{
  public:
    void Add(const std::string& path, SimDevice device) { devices_[path] = std::move(device); }
    void Remove(const std::string& path) { devices_.erase(path); }
    // Makes paths "/dev/sdX" (and "/dev/sgN" unless without sg) of a USB storage device: the block device
    // shows imagePath whole, its first partition from partitionOffset on when that is non-zero.
    void AddUSBDisk(const std::string& sgPath, const std::string& sdPath, int host, int channel, int target, int lun,
                    const std::string& imagePath, uint64_t partitionOffset = 0);
    int Flushes() const { return flushes_; }
    size_t Opens(const std::string& path) const;

    std::unique_ptr<IStorageDevice> Open(const std::string& path) override;
    void FlushFileSystems() override { ++flushes_; }

  private:
    std::map<std::string, SimDevice> devices_;
    std::map<std::string, size_t> opens_;
    int flushes_ = 0;
};

// A device over a byte string (for the label reader and its fuzz target).
std::unique_ptr<IStorageDevice> MemoryDevice(std::string bytes);

// A root folder with "dev/null", the simulated storage and recorded pauses, as a PMDataHost.
class TestHost
{
  public:
    TestHost();
    const PMDataHost& host() const { return host_; }
    const std::string& root() const { return host_.root; }
    // root + fixed path.
    std::string Path(const std::string& fixed) const { return host_.root + fixed; }
    void WriteFile(const std::string& fixed, const std::string& text) const;
    void MakeDir(const std::string& fixed) const;

    SimulatedStorage storage;
    std::vector<uint32_t> sleeps;
    // Runs after each recorded pause (a device may appear meanwhile).
    std::function<void()> onSleep;
    bool mayBecomeRoot = true;
    std::optional<std::string> systemName = std::string("Linux");

  private:
    qrtest::TempDir dir_;
    PMDataHost host_;
};

// Collects what is written to standard error while it lives.
class StderrCapture
{
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string Text() const;
    // The diagnostic texts of "%s:%d %s\n" lines, without source and line.
    std::vector<std::string> Diagnostics() const;

  private:
    qrtest::TempDir dir_;
    int saved_ = -1;
};

// Writes a FAT image of sizeKiB with mkfs.vfat (fatBits 12, 16 or 32, label "" for none) at sector
// offsetSectors of path (the file grows to hold it); false when mkfs.vfat fails.
bool MakeFATImage(const std::string& path, int fatBits, const std::string& label, unsigned sizeKiB,
                  unsigned offsetSectors = 0);
// Copies a host folder into the image's root with mcopy (the volume at byte offset); false when it fails.
bool CopyIntoImage(const std::string& image, const std::string& folder, uint64_t offset = 0);
// Copies the image's root into a host folder with mcopy; false when it fails.
bool CopyOutOfImage(const std::string& image, const std::string& folder, uint64_t offset = 0);

} // namespace pmsim
