#pragma once
// The ZIP central directory: the end record (ZIP64 included) and the member
// records, parsed from the archive's bytes with a bounds check before every
// field. It reads through a callback, so it runs on a file (kit_archive.h)
// or on bytes in memory (tests, fuzzing) alike.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Compression methods a member may use; anything else cannot be opened.
inline constexpr uint16_t kKitStored = 0;
inline constexpr uint16_t kKitDeflate = 8;
inline constexpr uint16_t kKitBzip2 = 12;
inline constexpr uint16_t kKitLzma = 14;
inline constexpr uint16_t kKitZstd = 93;
inline constexpr uint16_t kKitXz = 95;

// One member as the central directory records it.
struct KitEntry {
    std::string name;  // raw bytes as stored (may hold any byte, NUL included)
    uint64_t size = 0; // recorded uncompressed size
    uint64_t compressed_size = 0;
    uint64_t header_offset = 0; // absolute offset of the local header in the file
    uint32_t crc32 = 0;
    uint32_t external_attributes = 0;
    uint16_t version_made_by = 0;
    uint16_t flags = 0;
    uint16_t method = 0;

    // A folder by its name's trailing "/", or, for a member without data, by
    // its Unix mode or (where no Unix mode is recorded) its MS-DOS attribute.
    bool is_directory() const;
    // Made on MS-DOS or Windows (FAT, NTFS, VFAT): names may use a backslash as separator.
    bool made_on_windows() const;
    bool is_encrypted() const { return (flags & 0x0041) != 0; } // traditional or strong encryption
    // st_mode (type and permission bits) when the member was made on Unix and records one.
    std::optional<mode_t> unix_mode() const;
};

struct KitDirectory {
    std::vector<KitEntry> entries; // central-directory order (the archive order)
    uint64_t data_end = 0;         // member data must end before this offset (start of the directory)
};

// Reads exactly size bytes of the archive file at offset into out; false
// when they cannot be read.
using ZipReadAt = std::function<bool(uint64_t offset, void* out, size_t size)>;

// Parses the directory of an archive file of file_size bytes. Offsets
// relative to the start of the archive (a plain ZIP appended without fixing
// offsets), the classic ones and the ZIP64 ones alike, are corrected to
// absolute ones. The ZIP64 end record is read whenever its locator is there. Refused, with *err naming the
// fault: a missing or damaged end record, a directory outside the file, a
// damaged member record, and a member count in the end record that differs
// from the records the directory holds.
std::optional<KitDirectory> parse_zip_directory(uint64_t file_size, const ZipReadAt& read_at, std::string* err);

// The same over a whole file held in memory.
std::optional<KitDirectory> parse_zip_directory(std::string_view file, std::string* err);
