#include "document_reader/text_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/unique_fd.h"
#include "util/utf8.h"

namespace {

void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

std::string utf16_to_utf8(const unsigned char* p, size_t n, bool little_endian)
{
    std::string out;
    out.reserve(n / 2 + n / 8);
    auto unit = [&](size_t i) -> uint32_t {
        return little_endian ? (p[i] | (p[i + 1] << 8)) : ((p[i] << 8) | p[i + 1]);
    };
    size_t i = 0;
    while (i + 1 < n) {
        uint32_t u = unit(i);
        i += 2;
        if (u < 0xD800 || u > 0xDFFF) {
            append_utf8(out, u);
        } else if (u <= 0xDBFF && i + 1 < n && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
            i += 2;
        } else {
            append_utf8(out, kReplacement);
        }
    }
    if (i < n)
        append_utf8(out, kReplacement);
    return out;
}

} // namespace

std::string decode_utf16_text(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return utf16_to_utf8(p + 2, n - 2, true);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return utf16_to_utf8(p + 2, n - 2, false);
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return std::string(bytes.substr(3));
    if (n >= 2 && p[0] == '<' && p[1] == 0)
        return utf16_to_utf8(p, n, true);
    if (n >= 2 && p[0] == 0 && p[1] == '<')
        return utf16_to_utf8(p, n, false);
    return std::string(bytes);
}

std::optional<std::string> read_document_bytes(const std::string& path, std::string* err)
{
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        *err = std::strerror(errno);
        return std::nullopt;
    }
    std::string out;
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *err = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

std::optional<std::string> read_utf8_document(const std::string& path, std::string* err)
{
    auto bytes = read_document_bytes(path, err);
    if (bytes && !util::is_valid_utf8(*bytes)) {
        *err = "stream did not contain valid UTF-8";
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> read_utf16_document(const std::string& path, std::string* err)
{
    auto bytes = read_document_bytes(path, err);
    if (!bytes)
        return std::nullopt;
    return decode_utf16_text(*bytes);
}
