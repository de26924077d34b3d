#pragma once
// Read access to the ZIP archive appended to a program file. The central
// directory is parsed by zip_directory.h with bounds checks on every field.
// Member data never is read past where it must end: small members are decoded
// in one piece (libdeflate, Zstandard), large ones streamed (zlib,
// Zstandard), LZMA and XZ always streamed (liblzma), bzip2 by libarchive over
// a window of the file. All reads use pread on the caller's descriptor, so
// its offset is never used or changed and several threads may share it.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qr_common_utility/zip_directory.h"

struct KitMember {
    std::string name;  // as stored; directories end with "/"
    uint64_t size = 0; // recorded uncompressed size
};

// Names and sizes of all members in archive order; nullopt with *err set when
// the archive cannot be opened or its directory read.
std::optional<std::vector<KitMember>> kit_list_members(int fd, std::string* err);

// Content of the member named exactly `name`. nullopt with *found = false when
// it is absent, or with *found = true and *err set when it cannot be read.
std::optional<std::string> kit_read_member(int fd, std::string_view name, bool* found, std::string* err);

// Sum of the uncompressed sizes of all members that can be opened.
std::optional<uint64_t> kit_total_size(int fd, std::string* err);

// --- Lower layer, used by the extraction and the functions above. ---

// The directory structures (KitEntry, KitDirectory) and their parser: zip_directory.h.

// Parses the end record and the central directory of the archive in fd.
std::optional<KitDirectory> kit_read_directory(int fd, std::string* err);

// Where a checked member's data lies.
struct KitSpan {
    uint64_t data_offset = 0; // first byte of the member data
    uint64_t window_end = 0;  // reads for the member never go past this
};

// Whether the member can be opened: supported method, not encrypted, and a
// local header that agrees with the directory and lies within the archive.
// *span, when given, receives where its data lies.
bool kit_check_entry(int fd, const KitDirectory& dir, const KitEntry& entry, std::string* err, KitSpan* span = nullptr);

// Members whose stored data and content both fit this many bytes are read
// and decoded in one piece; larger ones are streamed through windows of
// kKitReadWindow bytes of the file. Memory stays bounded either way.
inline constexpr uint64_t kKitWholeMemberLimit = 1u << 20;
inline constexpr size_t kKitReadWindow = 256u << 10;

// The ZIP CRC-32 of data, continued from crc (0 to start).
uint32_t kit_crc32(uint32_t crc, const void* data, size_t size);

// Receives decompressed data in order; returning false stops the read.
using KitSink = std::function<bool(const char* data, size_t size)>;

// A receiver that lends its own memory, so that a streamed member is decoded
// straight into it instead of through a buffer of the reader's.
class KitOutput
{
  public:
    virtual ~KitOutput() = default;
    // Where the next bytes go, with room for *size (at least 1) of them;
    // nullptr stops the read.
    virtual char* room(size_t* size) = 0;
    // The first n bytes of the last room now hold data; false stops the read.
    virtual bool commit(size_t n) = 0;
    // Data that already lies in memory; by default copied through room and commit.
    virtual bool put(const char* data, size_t size);
};

// Decompresses the member into sink. Fails (with *err naming the reason) on a
// member that cannot be opened, corrupt data, a CRC mismatch, or content that
// is longer or shorter than the recorded size. The sink never receives more
// than entry.size bytes in total.
// span: from kit_check_entry for this entry and descriptor, saving a second
// read of the local header; nullptr checks the member first.
// crc: KitCrc::Caller leaves the CRC comparison to the caller, who must then
// compute the CRC-32 of everything the sink receives and compare it with
// entry.crc32 (e.g. on the thread that writes the data).
enum class KitCrc { Verify, Caller };
bool kit_read_entry(int fd, const KitDirectory& dir, const KitEntry& entry, const KitSink& sink, std::string* err,
                    const KitSpan* span = nullptr, KitCrc crc = KitCrc::Verify);
// The same into a receiver's own memory.
bool kit_read_entry(int fd, const KitDirectory& dir, const KitEntry& entry, KitOutput& out, std::string* err,
                    const KitSpan* span = nullptr, KitCrc crc = KitCrc::Verify);
