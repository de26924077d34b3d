#pragma once
// Read access to the ZIP archive appended to a program file. The central
// directory is parsed by zip_directory.h with bounds checks on every field; member data is
// decompressed by libarchive over a window of the file that ends where the
// member's data must end. All reads use pread on the caller's descriptor, so
// its offset is never used or changed and several threads may share it.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip_directory.h"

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

// Receives decompressed data in order; returning false stops the read.
using KitSink = std::function<bool(const char* data, size_t size)>;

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
