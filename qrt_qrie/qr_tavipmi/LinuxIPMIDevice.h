#pragma once
// The IPMI port over the Linux driver's device file and ioctls.
#include "qr_tavipmi/IPMIDevice.h"
#include "util/unique_fd.h"

class LinuxIPMIDevice final : public IIPMIDevice
{
  public:
    int Open(const std::string& path) override;
    int Handle() const override { return fd_.get(); }
    int Send(const IPMIDeviceRequest& request) override;
    int WaitReadable(const timeval& timeout) override;
    int Receive(IPMIDeviceReply& reply) override;

  private:
    util::UniqueFd fd_;
};
