#include "kit_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "util/little_endian.h"

namespace
{

using util::le16;
using util::le32;

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
// Whole-member reads into memory (package.xml, Version.txt) stop here.
constexpr uint64_t kMaxMemberInMemory = 256ull << 20;
// A data descriptor follows the data when flag bit 3 is set: at most 24 bytes.
constexpr uint64_t kMaxDescriptor = 24;

void set_err(std::string* err, std::string text)
{
    if (err)
        *err = std::move(text);
}

// Reads exactly len bytes at off; false on error or end of file.
bool pread_exact(int fd, void* buf, size_t len, uint64_t off)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
        ssize_t n = ::pread(fd, p, len, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
        off += static_cast<uint64_t>(n);
    }
    return true;
}

std::optional<uint64_t> file_size(int fd, std::string* err)
{
    struct stat st {
    };
    if (fd < 0) {
        set_err(err, "invalid file handle");
        return std::nullopt;
    }
    if (::fstat(fd, &st) != 0) {
        set_err(err, std::string("cannot stat the file: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (st.st_size < 0) {
        set_err(err, "invalid file size");
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

using LocalInfo = KitSpan;

bool method_supported(uint16_t m)
{
    return m == kKitStored || m == kKitDeflate || m == kKitBzip2 || m == kKitZstd;
}

std::optional<LocalInfo> check_local(int fd, const KitDirectory& dir, const KitEntry& e, std::string* err)
{
    if (e.is_encrypted()) {
        set_err(err, "member is encrypted");
        return std::nullopt;
    }
    if (!method_supported(e.method)) {
        set_err(err, "unsupported compression method " + std::to_string(e.method));
        return std::nullopt;
    }
    // Header and name in one read: a matching local name has the directory's length.
    std::vector<unsigned char> buf(kLocalHeaderSize + e.name.size());
    const unsigned char* h = buf.data();
    if (e.header_offset > dir.data_end || dir.data_end - e.header_offset < buf.size() ||
        !pread_exact(fd, buf.data(), buf.size(), e.header_offset) || le32(h) != kLocalHeaderSig) {
        set_err(err, "local header missing or damaged");
        return std::nullopt;
    }
    const uint16_t flags = le16(h + 6);
    const uint16_t name_len = le16(h + 26);
    const uint16_t extra_len = le16(h + 28);
    if (name_len != e.name.size() || std::memcmp(h + kLocalHeaderSize, e.name.data(), name_len) != 0) {
        set_err(err, "local header names a different member");
        return std::nullopt;
    }
    const uint64_t data_offset = e.header_offset + kLocalHeaderSize + name_len + extra_len;
    if (data_offset > dir.data_end || dir.data_end - data_offset < e.compressed_size) {
        set_err(err, "member data runs past the end of the archive");
        return std::nullopt;
    }
    if (le16(h + 8) != e.method || (flags & 0x0041) != 0) {
        set_err(err, "local header disagrees with the central directory");
        return std::nullopt;
    }
    if ((flags & 0x0008) == 0) {
        const uint32_t crc = le32(h + 14), csize = le32(h + 18), usize = le32(h + 22);
        const bool zip64 = csize == 0xFFFFFFFF || usize == 0xFFFFFFFF;
        if (crc != e.crc32 || (!zip64 && (csize != e.compressed_size || usize != e.size))) {
            set_err(err, "local header disagrees with the central directory");
            return std::nullopt;
        }
    }
    LocalInfo info;
    info.data_offset = data_offset;
    const uint64_t after = data_offset + e.compressed_size;
    info.window_end = (flags & 0x0008) ? std::min(dir.data_end, after + kMaxDescriptor) : after;
    return info;
}

// libarchive reads the member through this window of the file.
struct Window {
    int fd;
    uint64_t pos;
    uint64_t end;
    std::unique_ptr<char[]> buf;
    size_t cap;
};

la_ssize_t window_read(archive* a, void* ud, const void** out)
{
    auto* w = static_cast<Window*>(ud);
    if (w->pos >= w->end)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(w->cap, w->end - w->pos));
    ssize_t n;
    do {
        n = ::pread(w->fd, w->buf.get(), want, static_cast<off_t>(w->pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        archive_set_error(a, errno, "read error");
        return -1;
    }
    w->pos += static_cast<uint64_t>(n);
    *out = w->buf.get();
    return n;
}

la_int64_t window_skip(archive*, void* ud, la_int64_t request)
{
    auto* w = static_cast<Window*>(ud);
    if (request <= 0)
        return 0;
    const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(request), w->end - std::min(w->pos, w->end));
    w->pos += step;
    return static_cast<la_int64_t>(step);
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_reason(archive* a, const char* fallback)
{
    const char* s = archive_error_string(a);
    return s && *s ? s : fallback;
}

// Zstandard members are decoded here rather than by libarchive: its ZIP
// reader (3.6) misses the end of a Zstandard member whose last output chunk
// exactly fills its buffer (sizes that are multiples of 128 KiB) and reports
// it as truncated.
bool read_zstd(int fd, const KitEntry& e, uint64_t data_offset, const KitSink& sink, std::string* err, KitCrc crc_mode)
{
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx) {
        set_err(err, "out of memory");
        return false;
    }
    const size_t in_cap = static_cast<size_t>(std::clamp<uint64_t>(e.compressed_size, 1, 1u << 20));
    const size_t out_cap = ZSTD_DStreamOutSize();
    std::unique_ptr<char[]> in(new char[in_cap]), out(new char[out_cap]);
    uint64_t pos = 0, total = 0;
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    size_t last = 1; // 0 once a frame is complete
    while (pos < e.compressed_size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(in_cap, e.compressed_size - pos));
        if (!pread_exact(fd, in.get(), want, data_offset + pos)) {
            set_err(err, "member data cannot be read");
            return false;
        }
        pos += want;
        ZSTD_inBuffer input{in.get(), want, 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{out.get(), out_cap, 0};
            last = ZSTD_decompressStream(dctx.get(), &output, &input);
            if (ZSTD_isError(last)) {
                set_err(err, std::string("Zstandard data damaged: ") + ZSTD_getErrorName(last));
                return false;
            }
            if (output.pos > e.size - total) {
                set_err(err, "member data exceeds its recorded size");
                return false;
            }
            if (output.pos > 0) {
                if (crc_mode == KitCrc::Verify)
                    crc = static_cast<uint32_t>(
                        crc32(crc, reinterpret_cast<const Bytef*>(out.get()), static_cast<uInt>(output.pos)));
                if (!sink(out.get(), output.pos)) {
                    set_err(err, "cannot store member data");
                    return false;
                }
                total += output.pos;
            }
        }
    }
    // Input used up: let the decoder hand out what it still holds.
    for (;;) {
        if (last == 0)
            break;
        ZSTD_inBuffer input{nullptr, 0, 0};
        ZSTD_outBuffer output{out.get(), out_cap, 0};
        last = ZSTD_decompressStream(dctx.get(), &output, &input);
        if (ZSTD_isError(last) || output.pos == 0) {
            set_err(err, "Zstandard data truncated");
            return false;
        }
        if (output.pos > e.size - total) {
            set_err(err, "member data exceeds its recorded size");
            return false;
        }
        if (crc_mode == KitCrc::Verify)
            crc = static_cast<uint32_t>(
                crc32(crc, reinterpret_cast<const Bytef*>(out.get()), static_cast<uInt>(output.pos)));
        if (!sink(out.get(), output.pos)) {
            set_err(err, "cannot store member data");
            return false;
        }
        total += output.pos;
    }
    if (total != e.size) {
        set_err(err, "member data is shorter than its recorded size");
        return false;
    }
    if (crc_mode == KitCrc::Verify && crc != e.crc32) {
        set_err(err, "CRC mismatch");
        return false;
    }
    return true;
}

bool read_entry(int fd, const KitDirectory& dir, const KitEntry& e, const KitSink& sink, std::string* err,
                const KitSpan* span, KitCrc crc_mode)
{
    auto local = span ? std::optional<KitSpan>(*span) : check_local(fd, dir, e, err);
    if (!local)
        return false;
    if (e.method == kKitZstd)
        return read_zstd(fd, e, local->data_offset, sink, err, crc_mode);
    Window w;
    w.fd = fd;
    w.pos = e.header_offset;
    w.end = local->window_end;
    // Small members get small buffers; large ones are read 1 MiB at a time.
    w.cap = static_cast<size_t>(std::clamp<uint64_t>(w.end - w.pos, 4096, 1u << 20));
    w.buf.reset(new char[w.cap]);

    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) {
        set_err(err, "out of memory");
        return false;
    }
    archive_read_support_format_zip_streamable(a.get());
    if (crc_mode == KitCrc::Caller &&
        archive_read_set_format_option(a.get(), "zip", "ignorecrc32", "1") != ARCHIVE_OK) {
        set_err(err, archive_reason(a.get(), "cannot set up the reader"));
        return false;
    }
    if (archive_read_open2(a.get(), &w, nullptr, window_read, window_skip, nullptr) != ARCHIVE_OK) {
        set_err(err, archive_reason(a.get(), "cannot open member"));
        return false;
    }
    archive_entry* ae = nullptr;
    // A warning here is only about converting the name, which is not used.
    if (archive_read_next_header(a.get(), &ae) < ARCHIVE_WARN) {
        set_err(err, archive_reason(a.get(), "cannot read member header"));
        return false;
    }
    uint64_t total = 0;
    for (;;) {
        const void* block = nullptr;
        size_t len = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a.get(), &block, &len, &offset);
        if (r == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN carries a bad CRC or a wrong size: the member is not usable.
        if (r != ARCHIVE_OK) {
            set_err(err, archive_reason(a.get(), "corrupt member data"));
            return false;
        }
        if (offset < 0 || static_cast<uint64_t>(offset) != total) {
            set_err(err, "member data out of order");
            return false;
        }
        if (len > e.size - total) {
            set_err(err, "member data exceeds its recorded size");
            return false;
        }
        if (len > 0 && !sink(static_cast<const char*>(block), len)) {
            set_err(err, "cannot store member data");
            return false;
        }
        total += len;
    }
    if (total != e.size) {
        set_err(err, "member data is shorter than its recorded size");
        return false;
    }
    return true;
}

} // namespace

std::optional<KitDirectory> kit_read_directory(int fd, std::string* err)
{
    const auto size = file_size(fd, err);
    if (!size)
        return std::nullopt;
    return parse_zip_directory(
        *size, [fd](uint64_t offset, void* out, size_t len) { return pread_exact(fd, out, len, offset); }, err);
}

bool kit_check_entry(int fd, const KitDirectory& dir, const KitEntry& entry, std::string* err, KitSpan* span)
{
    try {
        const auto local = check_local(fd, dir, entry, err);
        if (local && span)
            *span = *local;
        return local.has_value();
    } catch (const std::bad_alloc&) {
        set_err(err, "out of memory");
        return false;
    }
}

bool kit_read_entry(int fd, const KitDirectory& dir, const KitEntry& entry, const KitSink& sink, std::string* err,
                    const KitSpan* span, KitCrc crc)
{
    try {
        return read_entry(fd, dir, entry, sink, err, span, crc);
    } catch (const std::bad_alloc&) {
        set_err(err, "out of memory");
        return false;
    }
}

std::optional<std::vector<KitMember>> kit_list_members(int fd, std::string* err)
{
    auto dir = kit_read_directory(fd, err);
    if (!dir)
        return std::nullopt;
    std::vector<KitMember> out;
    out.reserve(dir->entries.size());
    for (auto& e : dir->entries)
        out.push_back({std::move(e.name), e.size});
    return out;
}

std::optional<std::string> kit_read_member(int fd, std::string_view name, bool* found, std::string* err)
{
    if (found)
        *found = false;
    auto dir = kit_read_directory(fd, err);
    if (!dir)
        return std::nullopt;
    for (const auto& e : dir->entries) {
        if (e.name != name)
            continue;
        if (found)
            *found = true;
        if (e.size > kMaxMemberInMemory) {
            set_err(err, "member too large to read into memory");
            return std::nullopt;
        }
        try {
            std::string data;
            data.reserve(static_cast<size_t>(std::min<uint64_t>(e.size, 1u << 20)));
            const bool ok = kit_read_entry(
                fd, *dir, e,
                [&](const char* p, size_t n) {
                    data.append(p, n);
                    return true;
                },
                err);
            if (!ok)
                return std::nullopt;
            return data;
        } catch (const std::bad_alloc&) {
            set_err(err, "out of memory");
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> kit_total_size(int fd, std::string* err)
{
    auto dir = kit_read_directory(fd, err);
    if (!dir)
        return std::nullopt;
    uint64_t total = 0;
    for (const auto& e : dir->entries) {
        if (!kit_check_entry(fd, *dir, e, nullptr))
            continue;
        total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
    }
    return total;
}
