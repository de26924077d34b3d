#pragma once
// File-existence questions answered by the operating system.
#include <string>

class IPlatformImpl
{
  public:
    // True when name, taken relative to the current working directory, opens for reading.
    virtual bool IsFileExists(const std::string& name) = 0;
    // True when path opens for reading.
    virtual bool IsFileExistsAbs(const std::string& path) = 0;

  protected:
    ~IPlatformImpl() = default; // the one platform object lives until the process ends
};

class CLinuxImpl final : public IPlatformImpl
{
  public:
    bool IsFileExists(const std::string& name) override;
    bool IsFileExistsAbs(const std::string& path) override;
};

// The process-wide platform object, created on first use.
IPlatformImpl& PlatformImpl();

// PlatformImpl().IsFileExists(name).
bool IsFileExists(const std::string& name);
