#pragma once
// Builds ZIP archives in memory for tests, including broken and hostile ones.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ZipMember {
    std::string name;             // raw bytes, may hold anything
    std::string data;             // uncompressed content
    uint16_t method = 8;          // 0, 8, 12, 14 (end marker when flags has bit 1), 93 and 95 are compressed here;
                                  // others store data as is
    std::optional<uint32_t> mode; // st_mode recorded as made on Unix; nullopt: no Unix bits
    uint16_t flags = 0;
    std::optional<uint32_t> crc;       // recorded CRC instead of the real one
    std::optional<uint64_t> size;      // recorded uncompressed size instead of the real one
    std::optional<std::string> packed; // member data instead of compressing `data`
    // Offset recorded in the directory (counted like the others); the member's
    // own local header and data are then not written (they lie elsewhere).
    std::optional<uint32_t> offset;
    // Version-made-by and external attributes recorded instead of those the mode gives.
    std::optional<uint16_t> made_by;
    std::optional<uint32_t> external;

    ZipMember(std::string name_, std::string data_, uint16_t method_ = 8, std::optional<uint32_t> mode_ = {},
              uint16_t flags_ = 0, std::optional<uint32_t> crc_ = {}, std::optional<uint64_t> size_ = {},
              std::optional<std::string> packed_ = {})
        : name(std::move(name_)), data(std::move(data_)), method(method_), mode(mode_), flags(flags_), crc(crc_),
          size(size_), packed(std::move(packed_))
    {
    }
};

// How the archive ends: the classic end record alone; with a ZIP64 end
// record and locator in front of a classic record whose fields hold the real
// values (streaming writers); or with a classic record whose fields (disk
// numbers included) are all escaped to 0xFFFF.
enum class ZipEnd { Classic, Zip64Plain, Zip64Escaped };

// prefix (e.g. a program image) comes first; with absolute_offsets the
// directory offsets (ZIP64 ones included) count from the start of the whole file.
std::string build_zip(const std::vector<ZipMember>& members, const std::string& prefix = "",
                      bool absolute_offsets = true, ZipEnd end = ZipEnd::Classic);

// The member data build_zip writes for m (its compressed content).
std::string pack(const ZipMember& m);

// Compressed forms used by build_zip, exposed for crafting damaged members.
std::string deflate_raw(const std::string& data);

// Writes bytes to a new file path; aborts the test process on failure.
void write_bytes(const std::string& path, const std::string& bytes);
