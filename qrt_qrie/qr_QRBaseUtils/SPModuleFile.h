#pragma once
// Loading a text file as wide characters, and the exception that reports why
// a file could not be loaded.
#include <cstdint>
#include <string>

#include "qr_QRBaseUtils/SPString.h"

class SPException
{
  public:
    // Message numbers raised by SPModuleFile::Load.
    static constexpr uint32_t kFileNotFound = 6047;
    static constexpr uint32_t kCannotOpen = 6046;

    // The text is the message of that number in the "en" message file, empty without one.
    explicit SPException(uint32_t number);
    virtual ~SPException() = default;

    uint32_t Number() const { return number_; }
    const SPString& Text() const { return text_; }

  private:
    uint32_t number_;
    SPString text_;
};

class SPModule
{
  public:
    virtual ~SPModule() = default;

    const SPString& Name() const { return name_; }
    const SPUString& Text() const { return text_; }
    // True when the loaded file started with the UTF-16 little-endian byte-order mark.
    bool IsUnicode() const { return unicode_; }

  protected:
    SPString name_;
    SPUString text_;
    bool unicode_ = false;
};

class SPModuleFile : public SPModule
{
  public:
    // Replaces name and text with the file's. Throws SPException 6047 when the path is missing or a
    // folder, 6046 when it cannot be opened or read.
    void Load(const SPString& path);
};
