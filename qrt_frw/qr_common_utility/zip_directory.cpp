#include "qr_common_utility/zip_directory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "util/little_endian.h"

namespace
{

using util::le16;
using util::le32;
using util::le64;

constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kMaxComment = 0xFFFF;
// A directory of 65535 members with long names stays far below this.
constexpr uint64_t kMaxDirectoryBytes = 64ull << 20;

void set_err(std::string* err, std::string text)
{
    if (err)
        *err = std::move(text);
}

struct EndRecord {
    uint64_t entries = 0;
    uint64_t dir_size = 0;
    uint64_t dir_offset = 0;
    uint64_t dir_end = 0; // where the directory actually ends in the file
};

// The ZIP64 end record the locator in front of the end record at end_pos
// points to. Its recorded position counts from the start of the archive, so
// an archive appended without fixing offsets has it elsewhere: the record is
// taken where it ends right at the locator, at the recorded position or just
// in front of the locator. nullopt when there is no locator or no such record.
std::optional<uint64_t> find_end64_record(uint64_t end_pos, const ZipReadAt& read_at, unsigned char (&rec)[kEnd64Size],
                                          bool* locator_seen)
{
    *locator_seen = false;
    if (end_pos < kEnd64LocatorSize)
        return std::nullopt;
    const uint64_t loc_pos = end_pos - kEnd64LocatorSize;
    unsigned char loc[kEnd64LocatorSize];
    if (!read_at(loc_pos, loc, sizeof loc) || le32(loc) != kEnd64LocatorSig)
        return std::nullopt;
    *locator_seen = true;
    if (le32(loc + 4) != 0 || le32(loc + 16) > 1)
        return std::nullopt;
    const uint64_t recorded = le64(loc + 8);
    const uint64_t candidates[] = {recorded, loc_pos >= kEnd64Size ? loc_pos - kEnd64Size : UINT64_MAX};
    for (const uint64_t pos : candidates) {
        if (pos > loc_pos || loc_pos - pos < kEnd64Size || !read_at(pos, rec, sizeof rec) || le32(rec) != kEnd64Sig)
            continue;
        // The record's own length field (everything after the first 12 bytes).
        if (le64(rec + 4) == loc_pos - pos - 12)
            return pos;
    }
    return std::nullopt;
}

std::optional<EndRecord> find_end_record(uint64_t size, const ZipReadAt& read_at, std::string* err)
{
    if (size < kEndSize) {
        set_err(err, "file too short for a ZIP archive");
        return std::nullopt;
    }
    const uint64_t tail_len = std::min<uint64_t>(size, kEndSize + kMaxComment);
    const uint64_t tail_off = size - tail_len;
    std::vector<unsigned char> tail(tail_len);
    if (!read_at(tail_off, tail.data(), tail.size())) {
        set_err(err, "cannot read the end of the file");
        return std::nullopt;
    }
    // The last record whose comment runs exactly to the end of the file.
    for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (le32(p) != kEndSig || le16(p + 20) != tail.size() - i - kEndSize)
            continue;
        const uint64_t end_pos = tail_off + i;
        EndRecord r;
        r.entries = le16(p + 10);
        r.dir_size = le32(p + 12);
        r.dir_offset = le32(p + 16);
        r.dir_end = end_pos;
        const uint16_t disk = le16(p + 4), dir_disk = le16(p + 6);
        const bool escaped = r.entries == 0xFFFF || r.dir_size == 0xFFFFFFFF || r.dir_offset == 0xFFFFFFFF ||
                             disk == 0xFFFF || dir_disk == 0xFFFF;
        // Writers that stream (zip from a pipe) add the ZIP64 records even
        // when no classic field overflows: they are read whenever present.
        bool locator_seen = false;
        unsigned char rec[kEnd64Size];
        const auto rec_pos = find_end64_record(end_pos, read_at, rec, &locator_seen);
        if (!rec_pos) {
            if (escaped && locator_seen) {
                set_err(err, "damaged ZIP64 end record");
                return std::nullopt;
            }
            if (disk != 0 || dir_disk != 0) {
                set_err(err, "multi-part archives are not supported");
                return std::nullopt;
            }
            return r;
        }
        // The ZIP64 record states the disks when the classic fields cannot.
        if (le32(rec + 16) != 0 || le32(rec + 20) != 0 || (disk != 0 && disk != 0xFFFF) ||
            (dir_disk != 0 && dir_disk != 0xFFFF)) {
            set_err(err, "multi-part archives are not supported");
            return std::nullopt;
        }
        r.entries = le64(rec + 32);
        r.dir_size = le64(rec + 40);
        r.dir_offset = le64(rec + 48);
        r.dir_end = *rec_pos;
        return r;
    }
    set_err(err, "no ZIP end record found (archive missing or truncated)");
    return std::nullopt;
}

// Fills the 0xFFFFFFFF fields of an entry from its ZIP64 extra field.
bool apply_zip64_extra(const unsigned char* extra, size_t len, bool want_size, bool want_csize, bool want_offset,
                       KitEntry& e)
{
    while (len >= 4) {
        const uint16_t id = le16(extra);
        const uint16_t n = le16(extra + 2);
        if (n > len - 4)
            return false;
        if (id == 0x0001) {
            const unsigned char* p = extra + 4;
            size_t left = n;
            auto take = [&](uint64_t& v) {
                if (left < 8)
                    return false;
                v = le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            return (!want_size || take(e.size)) && (!want_csize || take(e.compressed_size)) &&
                   (!want_offset || take(e.header_offset));
        }
        extra += 4 + n;
        len -= 4 + n;
    }
    return !want_size && !want_csize && !want_offset;
}

std::optional<KitDirectory> parse(uint64_t file_size, const ZipReadAt& read_at, std::string* err)
{
    const auto end = find_end_record(file_size, read_at, err);
    if (!end)
        return std::nullopt;
    if (end->dir_offset > end->dir_end || end->dir_size > end->dir_end - end->dir_offset) {
        set_err(err, "central directory lies outside the file");
        return std::nullopt;
    }
    // A ZIP appended without fixing its offsets: they count from the start of the archive.
    const uint64_t base = end->dir_end - end->dir_size - end->dir_offset;
    const uint64_t dir_start = base + end->dir_offset;
    if (end->dir_size > kMaxDirectoryBytes || end->entries > end->dir_size / kCentralHeaderSize) {
        set_err(err, "central directory damaged");
        return std::nullopt;
    }
    std::vector<unsigned char> raw(end->dir_size);
    if (!read_at(dir_start, raw.data(), raw.size())) {
        set_err(err, "cannot read the central directory");
        return std::nullopt;
    }
    KitDirectory dir;
    dir.data_end = dir_start;
    dir.entries.reserve(end->entries);
    size_t pos = 0;
    for (uint64_t i = 0; i < end->entries; ++i) {
        if (raw.size() - pos < kCentralHeaderSize || le32(&raw[pos]) != kCentralHeaderSig) {
            set_err(err, "central directory damaged at member " + std::to_string(i));
            return std::nullopt;
        }
        const unsigned char* p = &raw[pos];
        const size_t name_len = le16(p + 28), extra_len = le16(p + 30), comment_len = le16(p + 32);
        if (raw.size() - pos - kCentralHeaderSize < name_len + extra_len + comment_len) {
            set_err(err, "central directory damaged at member " + std::to_string(i));
            return std::nullopt;
        }
        KitEntry e;
        e.version_made_by = le16(p + 4);
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.crc32 = le32(p + 16);
        e.compressed_size = le32(p + 20);
        e.size = le32(p + 24);
        e.external_attributes = le32(p + 38);
        e.header_offset = le32(p + 42);
        e.name.assign(reinterpret_cast<const char*>(p + kCentralHeaderSize), name_len);
        const bool want_size = e.size == 0xFFFFFFFF, want_csize = e.compressed_size == 0xFFFFFFFF,
                   want_offset = e.header_offset == 0xFFFFFFFF;
        if ((want_size || want_csize || want_offset) &&
            !apply_zip64_extra(p + kCentralHeaderSize + name_len, extra_len, want_size, want_csize, want_offset, e)) {
            set_err(err, "damaged ZIP64 field of member " + std::to_string(i));
            return std::nullopt;
        }
        const uint16_t disk = le16(p + 34);
        if (disk != 0 && disk != 0xFFFF) {
            set_err(err, "multi-part archives are not supported");
            return std::nullopt;
        }
        if (e.header_offset > dir_start - base) {
            set_err(err, "member " + std::to_string(i) + " lies outside the archive");
            return std::nullopt;
        }
        e.header_offset += base;
        pos += kCentralHeaderSize + name_len + extra_len + comment_len;
        dir.entries.push_back(std::move(e));
    }
    // Records the count leaves out would be members nobody checks or extracts.
    if (pos != raw.size()) {
        set_err(err, "the end record counts " + std::to_string(end->entries) +
                         " members, but the central directory holds more");
        return std::nullopt;
    }
    return dir;
}

} // namespace

bool KitEntry::is_directory() const
{
    if (!name.empty() && name.back() == '/')
        return true;
    // Some writers mark folders by mode or attribute alone; a member with data
    // is a file whatever they say, so that its content is never dropped.
    if (size != 0)
        return false;
    if (const auto mode = unix_mode())
        return S_ISDIR(*mode);
    return (external_attributes & 0x10) != 0; // MS-DOS "directory" attribute
}

bool KitEntry::made_on_windows() const
{
    const unsigned host = version_made_by >> 8;
    return host == 0 || host == 11 || host == 14; // FAT, NTFS, VFAT
}

std::optional<mode_t> KitEntry::unix_mode() const
{
    if ((version_made_by >> 8) != 3) // 3 = Unix
        return std::nullopt;
    const auto mode = static_cast<mode_t>(external_attributes >> 16);
    if (mode == 0)
        return std::nullopt;
    return mode;
}

std::optional<KitDirectory> parse_zip_directory(uint64_t file_size, const ZipReadAt& read_at, std::string* err)
{
    try {
        return parse(file_size, read_at, err);
    } catch (const std::bad_alloc&) {
        set_err(err, "out of memory");
        return std::nullopt;
    }
}

std::optional<KitDirectory> parse_zip_directory(std::string_view file, std::string* err)
{
    return parse_zip_directory(
        file.size(),
        [file](uint64_t offset, void* out, size_t size) {
            if (offset > file.size() || file.size() - offset < size)
                return false;
            // An empty directory asks for 0 bytes into a buffer that may be null.
            if (size == 0)
                return true;
            std::memcpy(out, file.data() + offset, size);
            return true;
        },
        err);
}
