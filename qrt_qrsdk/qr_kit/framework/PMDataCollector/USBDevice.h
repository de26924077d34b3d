#pragma once
// Finds the controller's virtual USB storage device by its FAT volume label,
// mounts it read-only (on ESXi waits for the hypervisor to mount it), keeps
// desktop auto-mount services away from it with temporary udev rules, and
// undoes those system changes. Diagnostics go to PlatformDiagnostics() as
// "%s:%d %s\n"; nothing raises.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PMDataCollector/PMDataHost.h"
#include "PMDataCollector/StoragePort.h"

class USBDevice
{
  public:
    // OSType values; only ESXi, ESX and SLES change behaviour.
    static constexpr int32_t kOSUnclassified = -1;
    static constexpr int32_t kOSRedHat = 0; // also any other Linux
    static constexpr int32_t kOSSLES = 1;
    static constexpr int32_t kOSXenServer = 4;
    static constexpr int32_t kOSMRV = 5;
    static constexpr int32_t kOSESX = 6;
    static constexpr int32_t kOSMRVQOR = 9;
    static constexpr int32_t kOSCentOS = 12;
    static constexpr int32_t kOSESXi = 14;

    struct DeviceEntry {
        SGScsiId id;
        std::string blockPath; // "" until a block device matched
    };

    // Classifies the system and, on ESX and ESXi, checks for a running USB arbitrator.
    explicit USBDevice(const PMDataHost& host = CurrentPMDataHost());
    ~USBDevice();
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    // Sets OSType once; false only when the user id cannot be set to 0.
    bool getLinuxOSVer();
    int32_t OSType() const { return osType_; }
    // False when a USB arbitrator service holds the device.
    bool ArbitratorClear() const { return arbitratorClear_; }

    // False on ESX and ESXi; otherwise whether lsmod lists the sg module.
    bool isSGDriverLoaded();
    // When set, block devices are scanned directly instead of through the SCSI-generic list.
    void SetSGDriverAbsent(bool absent) { sgDriverAbsent_ = absent; }
    // The private folder (PrivateFolder) that holds the mount point and the
    // staged rule files; a device without one mounts nothing and installs no rules.
    void SetWorkFolder(const std::string& folder) { workFolder_ = folder; }
    // The text the volume label must start with.
    void SetLabel(const std::string& label) { label_ = label; }

    // Candidate SCSI-generic paths from sysfs, or names that open; false when sysfs cannot be listed.
    bool GetAllSGDevices();
    // Stores the SCSI id of every candidate on an emulated host; true when one was stored.
    bool GetEmulatedSGDevices();
    // Gives each stored device its block device (or stores block devices directly without sg); true when
    // a block device answered.
    bool GetSDDevices();
    // The block device (or its first partition) whose volume label starts with the label; false when
    // scanning fails or no device carries the label.
    bool GetDeviceWithLabel(std::string& devicePath);
    // The FAT volume label of a block device; "" when it has none or does not open.
    std::string ReadVolumeLabel(const std::string& blockPath);

    // True once the labelled device is mounted (ESXi: listed under "/vmfs/volumes/"); up to 60 attempts.
    bool getDevicePath();
    // The folder the device is mounted on: "SECUPD" in the work folder (ESXi: the hypervisor's).
    std::string MountPoint() const;
    // Unmounts the mount point (nothing on ESXi); false when umount fails.
    bool UnmountDevice();

    // Writes and installs the temporary udev rules, reloads udev, and on SLES stops a running hal daemon.
    bool InstallUdevRules();
    // Removes the rule files, reloads udev, and restarts a hal daemon that InstallUdevRules stopped.
    void UninstallUdevRules();
    // Reloads the udev rules; false when the reload command cannot run.
    bool RestartUdevRules();
    bool IsHalDaemonRunning();
    // ESXi: rescans until the stale mount of the device is gone (at most 5 rounds).
    void CleanMountedPartition();

    const std::vector<std::string>& SGPaths() const { return sgPaths_; }
    const std::map<std::string, DeviceEntry>& Devices() const { return devices_; }

  private:
    std::string Path(const std::string& fixed) const { return host_.root + fixed; }
    int Run(const std::string& command);
    // At most 512 bytes of a command's output; nothing when the pipe could not be opened.
    std::optional<std::string> executeCmd(const std::string& command);
    void Sleep(uint32_t milliseconds);
    bool WriteRuleFiles();

    const PMDataHost& host_;
    int32_t osType_ = kOSUnclassified;
    bool arbitratorClear_ = false;
    bool sgDriverAbsent_ = false;
    bool halWasRunning_ = false;
    std::string label_;
    std::string workFolder_;
    std::vector<std::string> sgPaths_;
    std::map<std::string, DeviceEntry> devices_;
};

// The spreadsheet-column suffix of index: 0 "a", 25 "z", 26 "aa", 701 "zz", 702 "aaa".
std::string DeviceLetterSuffix(unsigned index);
