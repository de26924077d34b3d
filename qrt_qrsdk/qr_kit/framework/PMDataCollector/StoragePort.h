#pragma once
// The one port through which storage-device discovery reaches SCSI-generic and
// block devices: open a device read-only and non-blocking, ask it the SCSI
// ioctls, read its bytes. The program uses the Linux implementation; tests
// install simulated devices.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The SCSI-generic id record (SG_GET_SCSI_ID).
struct SGScsiId {
    int host_no = 0;
    int channel = 0;
    int scsi_id = 0; // target id
    int lun = 0;
    int scsi_type = 0;
    short h_cmd_per_lun = 0;
    short d_queue_depth = 0;
    int unused[2] = {0, 0};
};

class IStorageDevice
{
  public:
    virtual ~IStorageDevice() = default;
    // SG_EMULATED_HOST: the answer, or false when the ioctl failed.
    virtual bool EmulatedHost(int& emulated) = 0;
    // SG_GET_SCSI_ID.
    virtual bool ScsiId(SGScsiId& id) = 0;
    // SCSI_IOCTL_GET_IDLUN: the id word (target id, LUN, channel, host in bytes 0 to 3).
    virtual bool IdLun(uint32_t& idWord) = 0;
    // SCSI_IOCTL_GET_BUS_NUMBER.
    virtual bool BusNumber(int& bus) = 0;
    // Reads up to buffer.size() bytes at offset; the count read (0 at the end), -1 on error.
    virtual ssize_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) = 0;
};

class IStoragePort
{
  public:
    virtual ~IStoragePort() = default;
    // Opens path read-only and non-blocking; null when it does not open.
    virtual std::unique_ptr<IStorageDevice> Open(const std::string& path) = 0;
    // Flushes file systems (sync) after rule files were copied.
    virtual void FlushFileSystems() = 0;
};

// The port over the Linux device files and ioctls.
IStoragePort& LinuxStoragePort();
