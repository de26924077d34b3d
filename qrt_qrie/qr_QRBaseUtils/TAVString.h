#pragma once
// A string of UTF-16 code units, the text type shared by the platform library
// and the management-controller library.
#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

class TAVString
{
  public:
    // How an 8-bit constructor argument is read.
    enum Mode { Bytes = 0, UTF8 = 1 };

    TAVString() = default;
    // Decodes a NUL-terminated 8-bit text: UTF8 by lead byte, Bytes one unit per byte; null gives "".
    TAVString(const char* text, int mode = UTF8);
    TAVString(const std::string& text, int mode = UTF8) : TAVString(text.c_str(), mode) {}
    explicit TAVString(std::u16string units) : units_(std::move(units)) {}
    virtual ~TAVString() = default;

    TAVString(const TAVString&) = default;
    TAVString& operator=(const TAVString&) = default;
    TAVString(TAVString&&) noexcept = default;
    TAVString& operator=(TAVString&&) noexcept = default;

    // Encodes as UTF-8; a high surrogate followed by a low one becomes one 4-byte sequence.
    std::string ToUTF8() const;

    const std::u16string& Units() const { return units_; }
    size_t Length() const { return units_.size(); }
    bool IsEmpty() const { return units_.empty(); }

    TAVString& operator+=(const TAVString& other)
    {
        units_ += other.units_;
        return *this;
    }
    friend TAVString operator+(TAVString a, const TAVString& b) { return a += b; }
    friend bool operator==(const TAVString& a, const TAVString& b) { return a.units_ == b.units_; }
    friend std::strong_ordering operator<=>(const TAVString& a, const TAVString& b)
    {
        return a.units_.compare(b.units_) <=> 0;
    }

  private:
    std::u16string units_;
};
