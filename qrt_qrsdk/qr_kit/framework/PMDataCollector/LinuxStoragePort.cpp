/*
 * Implements the storage port for Linux. Open wraps a read-only descriptor in a
 * LinuxStorageDevice, whose methods forward SCSI generic and SCSI ioctl queries, as well as
 * positioned reads, to that descriptor. LinuxStoragePort hands out one process-wide port.
 */
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "PMDataCollector/StoragePort.h"
#include "util/unique_fd.h"

namespace
{

// The kernel's layout of the SCSI_IOCTL_GET_IDLUN answer.
struct ScsiIdLun {
    uint32_t four_in_one;
    uint32_t host_unique_id;
};

constexpr unsigned long kScsiIoctlGetIdLun = 0x5382;
constexpr unsigned long kScsiIoctlGetBusNumber = 0x5386;

class LinuxStorageDevice final : public IStorageDevice
{
  public:
    // The device holds the descriptor for its whole life, and every method uses it.
    explicit LinuxStorageDevice(util::UniqueFd fd) : fd_(std::move(fd)) {}

    bool EmulatedHost(int& emulated) override { return ::ioctl(fd_.get(), SG_EMULATED_HOST, &emulated) == 0; }

    bool ScsiId(SGScsiId& id) override
    {
        // The kernel structure is copied field by field into the port's own SGScsiId.
        struct sg_scsi_id raw {
        };
        if (::ioctl(fd_.get(), SG_GET_SCSI_ID, &raw) != 0)
            return false;
        id.host_no = raw.host_no;
        id.channel = raw.channel;
        id.scsi_id = raw.scsi_id;
        id.lun = raw.lun;
        id.scsi_type = raw.scsi_type;
        id.h_cmd_per_lun = raw.h_cmd_per_lun;
        id.d_queue_depth = raw.d_queue_depth;
        id.unused[0] = raw.unused[0];
        id.unused[1] = raw.unused[1];
        return true;
    }

    bool IdLun(uint32_t& idWord) override
    {
        ScsiIdLun raw{};
        if (::ioctl(fd_.get(), kScsiIoctlGetIdLun, &raw) != 0)
            return false;
        idWord = raw.four_in_one;
        return true;
    }

    bool BusNumber(int& bus) override { return ::ioctl(fd_.get(), kScsiIoctlGetBusNumber, &bus) == 0; }

    ssize_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override
    {
        for (;;) {
            // pread leaves the descriptor's file offset alone; an interrupted read is retried,
            // other failures return -1 with errno set, and 0 means the end of the device.
            ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

  private:
    util::UniqueFd fd_;
};

class LinuxPort final : public IStoragePort
{
  public:
    std::unique_ptr<IStorageDevice> Open(const std::string& path) override
    {
        // O_CLOEXEC keeps the descriptor out of programs started by exec.
        util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            return nullptr;
        return std::make_unique<LinuxStorageDevice>(std::move(fd));
    }

    void FlushFileSystems() override { ::sync(); }
};

} // namespace

IStoragePort& LinuxStoragePort()
{
    // Never deleted, so the port stays usable during static destruction.
    static LinuxPort* port = new LinuxPort;
    return *port;
}
