#pragma once
// 8-bit (SPString) and wide (SPUString) strings; conversion between them uses
// the multibyte encoding of the process's current locale.
#include <cstddef>
#include <string>

class SPUString;

class SPString
{
  public:
    static constexpr size_t npos = std::string::npos;

    SPString() = default;
    SPString(const char* text) : text_(text ? text : "") {}
    SPString(std::string text) : text_(std::move(text)) {}
    virtual ~SPString() = default;
    SPString(const SPString&) = default;
    SPString& operator=(const SPString&) = default;
    SPString(SPString&&) noexcept = default;
    SPString& operator=(SPString&&) noexcept = default;

    const std::string& Str() const { return text_; }
    size_t Length() const { return text_.size(); }
    bool IsEmpty() const { return text_.empty(); }

    // Position of the first match at or after from, or npos.
    size_t Find(const SPString& what, size_t from = 0) const { return text_.find(what.text_, from); }
    // Up to count characters from pos; empty when pos is past the end.
    SPString SubString(size_t pos, size_t count = npos) const;
    // Replaces every occurrence of what (not empty) by with; returns the number replaced.
    size_t Replace(const SPString& what, const SPString& with);
    SPString& Append(const SPString& other)
    {
        text_ += other.text_;
        return *this;
    }
    // Multibyte to wide in the current locale; an invalid byte becomes the character of its value.
    SPUString ToWide() const;

    friend bool operator==(const SPString& a, const SPString& b) { return a.text_ == b.text_; }

  private:
    std::string text_;
};

class SPUString
{
  public:
    static constexpr size_t npos = std::wstring::npos;

    SPUString() = default;
    SPUString(const wchar_t* text) : text_(text ? text : L"") {}
    SPUString(std::wstring text) : text_(std::move(text)) {}
    explicit SPUString(const SPString& text) : SPUString(text.ToWide()) {}
    virtual ~SPUString() = default;
    SPUString(const SPUString&) = default;
    SPUString& operator=(const SPUString&) = default;
    SPUString(SPUString&&) noexcept = default;
    SPUString& operator=(SPUString&&) noexcept = default;

    const std::wstring& Str() const { return text_; }
    size_t Length() const { return text_.size(); }
    bool IsEmpty() const { return text_.empty(); }

    size_t Find(const SPUString& what, size_t from = 0) const { return text_.find(what.text_, from); }
    SPUString SubString(size_t pos, size_t count = npos) const;
    size_t Replace(const SPUString& what, const SPUString& with);
    SPUString& Append(const SPUString& other)
    {
        text_ += other.text_;
        return *this;
    }
    SPUString& Append(wchar_t c)
    {
        text_.push_back(c);
        return *this;
    }
    // Wide to multibyte in the current locale; an unconvertible character becomes "?".
    SPString ToNarrow() const;

    friend bool operator==(const SPUString& a, const SPUString& b) { return a.text_ == b.text_; }

  private:
    std::wstring text_;
};
