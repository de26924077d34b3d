#pragma once
// Helpers for the document reader tests: a fresh folder per test, log capture
// through the real logger, and UTF-16 encodings of test documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "logger.h"
#include "util/file_io.h"

namespace doctest
{

// A fresh folder, removed at the end of the test.
class TempDir
{
  public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "documents_test_XXXXXX").string();
        char* p = ::mkdtemp(tmpl.data());
        if (p == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& bytes) const
    {
        std::string p = file(name);
        EXPECT_TRUE(util::write_file(p, bytes)) << p;
        return p;
    }

  private:
    std::string path_;
};

// Routes the process logger into a private folder for the lifetime of the
// object; debug_log() and main_log() return what was written so far.
class LogCapture
{
  public:
    LogCapture()
    {
        std::filesystem::create_directories(dir_.path() + "/support");
        logger_reset_for_tests();
        logger_set_folder_for_tests(dir_.path() + "/");
        init_logger(false, 0, "");
    }
    ~LogCapture() { logger_reset_for_tests(); }
    std::string debug_log() const { return util::read_file(logger_debug_log_path()).value_or(""); }
    std::string main_log() const { return util::read_file(logger_main_log_path()).value_or(""); }
    bool debug_has(const std::string& entry) const { return debug_log().find(entry + "\n\n") != std::string::npos; }

  private:
    TempDir dir_;
};

// UTF-8 (any code point) to UTF-16 with a byte-order mark.
inline std::string utf16(const std::string& utf8, bool little_endian = true, bool bom = true)
{
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (cp >> 10));
            units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    std::string out;
    if (bom)
        units.insert(units.begin(), u'\xFEFF');
    for (char16_t u : units) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little_endian ? lo : hi;
        out += little_endian ? hi : lo;
    }
    return out;
}

} // namespace doctest
