/*
 * Implements the IPMI port on the Linux IPMI driver. The device file is opened read-write, and
 * requests go out with IPMICTL_SEND_COMMAND addressed to the BMC over the system interface. select
 * waits for the answer, and IPMICTL_RECEIVE_MSG_TRUNC takes it into the caller's buffer. Failures
 * are reported as errno values, or as -1 from WaitReadable.
 */
#include "qr_tavipmi/LinuxIPMIDevice.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include <cerrno>

int LinuxIPMIDevice::Open(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    fd_.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd_ ? 0 : errno;
}

int LinuxIPMIDevice::Send(const IPMIDeviceRequest& request)
{
    if (!fd_)
        return EBADF;
    // The BMC is reached through the system interface address.
    ipmi_system_interface_addr addr{};
    addr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    addr.channel = IPMI_BMC_CHANNEL;
    addr.lun = 0;

    ipmi_req req{};
    req.addr = reinterpret_cast<unsigned char*>(&addr);
    req.addr_len = sizeof addr;
    req.msgid = request.msgid;
    req.msg.netfn = request.netfn;
    req.msg.cmd = request.cmd;
    // Data from Process is at most 253 bytes, so the unsigned short cast keeps its length whole.
    req.msg.data_len = static_cast<unsigned short>(request.data.size());
    // The driver only reads the data; its structure has no const member.
    req.msg.data = const_cast<unsigned char*>(request.data.data());
    return ::ioctl(fd_.get(), IPMICTL_SEND_COMMAND, &req) < 0 ? errno : 0;
}

int LinuxIPMIDevice::WaitReadable(const timeval& timeout)
{
    // select cannot watch a descriptor at or above FD_SETSIZE, so such a descriptor fails with
    // EBADF instead of writing outside the fd_set.
    if (!fd_ || fd_.get() >= FD_SETSIZE) {
        errno = EBADF;
        return -1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd_.get(), &readable);
    // Copied because select on Linux may rewrite the timeval it is given.
    timeval left = timeout;
    int n = ::select(fd_.get() + 1, &readable, nullptr, nullptr, &left);
    return n < 0 ? -1 : (n == 0 ? 0 : 1);
}

int LinuxIPMIDevice::Receive(IPMIDeviceReply& reply)
{
    if (!fd_)
        return EBADF;
    ipmi_addr addr{};
    ipmi_recv recv{};
    recv.addr = reinterpret_cast<unsigned char*>(&addr);
    recv.addr_len = sizeof addr;
    recv.msg.data = reply.buffer.data();
    recv.msg.data_len = static_cast<unsigned short>(reply.buffer.size());
    // With the TRUNC variant, the driver still fills the message when the data did not fit and
    // reports EMSGSIZE. The header fields below are therefore read even on failure.
    int rc = ::ioctl(fd_.get(), IPMICTL_RECEIVE_MSG_TRUNC, &recv) < 0 ? errno : 0;
    reply.msgid = recv.msgid;
    reply.netfn = recv.msg.netfn;
    reply.cmd = recv.msg.cmd;
    // Clamped so a caller copying reply.length bytes never reads past the buffer.
    reply.length = recv.msg.data_len <= reply.buffer.size() ? recv.msg.data_len : reply.buffer.size();
    return rc;
}
