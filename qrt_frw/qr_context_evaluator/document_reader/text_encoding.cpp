#include "qr_context_evaluator/document_reader/text_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/prefault.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace
{

constexpr uint32_t kReplacement = 0xFFFD;

// Writes cp as UTF-8 at w (room for 4 bytes); returns the position after it.
char* put_utf8(char* w, uint32_t cp)
{
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

void append_utf8(std::string& out, uint32_t cp)
{
    char buf[4];
    out.append(buf, static_cast<size_t>(put_utf8(buf, cp) - buf));
}

enum class Encoding { Utf16LE, Utf16BE, Utf8 };

// By the byte-order mark (its length in *mark), else by how the first "<" is
// written; p holds the first n bytes (3 are enough).
Encoding encoding_of(const unsigned char* p, size_t n, size_t* mark)
{
    *mark = 0;
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        *mark = 2;
        return Encoding::Utf16LE;
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        *mark = 2;
        return Encoding::Utf16BE;
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        *mark = 3;
        return Encoding::Utf8;
    }
    if (n >= 2 && p[0] == '<' && p[1] == 0)
        return Encoding::Utf16LE;
    if (n >= 2 && p[0] == 0 && p[1] == '<')
        return Encoding::Utf16BE;
    return Encoding::Utf8;
}

// Incremental conversion to UTF-8, so that a file is converted block by block
// without ever holding its UTF-16 bytes whole.
class Utf16Decoder
{
  public:
    explicit Utf16Decoder(std::string& out) : out_(out) {}

    void feed(const unsigned char* p, size_t n)
    {
        if (mode_ == Mode::Undecided) {
            head_.append(reinterpret_cast<const char*>(p), n);
            if (head_.size() >= 3)
                decide();
            return;
        }
        if (mode_ == Mode::Utf8) {
            out_.append(reinterpret_cast<const char*>(p), n);
            return;
        }
        // In slices, so that the room reserved below stays small.
        constexpr size_t kSlice = 65536;
        for (; n > kSlice; p += kSlice, n -= kSlice)
            convert(p, kSlice);
        convert(p, n);
    }

    void finish()
    {
        if (mode_ == Mode::Undecided)
            decide();
        if (high_ != 0)
            append_utf8(out_, kReplacement);
        if (have_odd_)
            append_utf8(out_, kReplacement);
        high_ = 0;
        have_odd_ = false;
    }

  private:
    enum class Mode { Undecided, Utf16LE, Utf16BE, Utf8 };

    void convert(const unsigned char* p, size_t n)
    {
        // Room for the worst case (3 UTF-8 bytes per UTF-16 unit), trimmed after.
        size_t used = out_.size();
        out_.resize(used + (n / 2 + 2) * 3);
        char* w = out_.data() + used;
        size_t i = 0;
        if (have_odd_ && n > 0) {
            const unsigned char pair[2] = {odd_, p[0]};
            w = unit(pair, w);
            have_odd_ = false;
            i = 1;
        }
        const bool le = mode_ == Mode::Utf16LE;
        for (; i + 1 < n; i += 2) {
            unsigned lo = le ? p[i] : p[i + 1], hi = le ? p[i + 1] : p[i];
            if (hi == 0 && lo < 0x80 && high_ == 0)
                *w++ = static_cast<char>(lo); // ASCII, by far the most common
            else
                w = unit(p + i, w);
        }
        if (i < n) {
            odd_ = p[i];
            have_odd_ = true;
        }
        out_.resize(static_cast<size_t>(w - out_.data()));
    }

    void decide()
    {
        const auto* p = reinterpret_cast<const unsigned char*>(head_.data());
        size_t n = head_.size(), skip = 0;
        switch (encoding_of(p, n, &skip)) {
        case Encoding::Utf16LE:
            mode_ = Mode::Utf16LE;
            break;
        case Encoding::Utf16BE:
            mode_ = Mode::Utf16BE;
            break;
        case Encoding::Utf8:
            mode_ = Mode::Utf8;
            break;
        }
        feed(p + skip, n - skip); // no longer touches head_ once the mode is known
        head_.clear();
    }

    // Converts one UTF-16 unit, writing at w; returns the new write position.
    char* unit(const unsigned char* b, char* w)
    {
        uint32_t u = mode_ == Mode::Utf16LE ? (b[0] | (b[1] << 8)) : ((b[0] << 8) | b[1]);
        if (high_ != 0) {
            uint32_t high = high_;
            high_ = 0;
            if (u >= 0xDC00 && u <= 0xDFFF)
                return put_utf8(w, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
            w = put_utf8(w, kReplacement); // the high surrogate had no partner
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
            return w;
        }
        return put_utf8(w, u >= 0xDC00 && u <= 0xDFFF ? kReplacement : u);
    }

    std::string& out_;
    Mode mode_ = Mode::Undecided;
    std::string head_;  // the first bytes, until the encoding is known
    uint32_t high_ = 0; // a high surrogate waiting for its partner
    unsigned char odd_ = 0;
    bool have_odd_ = false;
};

// Passes the file to sink(bytes, n, size) block by block (size: the file size
// when known, else 0); false with *err set on failure.
template <typename Sink> bool read_blocks(const std::string& path, std::string* err, Sink&& sink)
{
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {
    };
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        *err = std::strerror(errno);
        return false;
    }
    const size_t size = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    unsigned char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *err = std::strerror(errno);
            return false;
        }
        if (got == 0)
            return true;
        sink(buf, static_cast<size_t>(got), size);
    }
}

} // namespace

bool utf16_decoding_keeps(std::string_view bytes)
{
    size_t mark = 0;
    return encoding_of(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &mark) == Encoding::Utf8 &&
           mark == 0;
}

std::string decode_utf16_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() / 2 + 256 * 1024); // + the decoder's working room
    util::prefault_for_writing(out.data(), out.capacity());
    Utf16Decoder decoder(out);
    decoder.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    decoder.finish();
    return out;
}

std::optional<std::string> read_document_bytes(const std::string& path, std::string* err)
{
    std::string out;
    bool ok = read_blocks(path, err, [&](const unsigned char* p, size_t n, size_t size) {
        if (out.empty()) {
            out.reserve(size);
            util::prefault_for_writing(out.data(), size);
        }
        out.append(reinterpret_cast<const char*>(p), n);
    });
    if (!ok)
        return std::nullopt;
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
    std::string out;
    Utf16Decoder decoder(out);
    bool ok = read_blocks(path, err, [&](const unsigned char* p, size_t n, size_t size) {
        if (out.capacity() < size / 2) {
            out.reserve(size / 2 + 256 * 1024); // + the decoder's working room
            util::prefault_for_writing(out.data(), out.capacity());
        }
        decoder.feed(p, n);
    });
    if (!ok)
        return std::nullopt;
    decoder.finish();
    return out;
}
