#pragma once
// Classification of the running operating system: generic Linux, VMware ESX
// or VMware ESXi.
#include <cstdint>
#include <string>

class TAVOperatingSystemVersion
{
  public:
    static constexpr uint32_t kLinux = 0;
    static constexpr uint32_t kVMwareESX = 18;
    static constexpr uint32_t kVMwareESXi = 19;

    virtual ~TAVOperatingSystemVersion() = default;
    // Sets the OS type; leaves it unchanged where the system cannot be asked.
    virtual void Detect() = 0;

    // kLinux until Detect found otherwise.
    uint32_t GetOSType() const { return osType_; }

  protected:
    uint32_t osType_ = kLinux;
};

class TAVLXOperatingSystemVersion : public TAVOperatingSystemVersion
{
  public:
    // 18 when the first line of "/etc/vmware-release" names "VMware ESX"; 19 when uname says "VMkernel".
    void Detect() override;
    // Detect over a given release file and system name (null: uname failed); tests use it.
    void DetectFrom(const std::string& releasePath, const char* systemName);
};
