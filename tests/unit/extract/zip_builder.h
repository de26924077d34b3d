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
    uint16_t method = 8;          // 0, 8, 12 and 93 are compressed here; others store data as is
    std::optional<uint32_t> mode; // st_mode recorded as made on Unix; nullopt: no Unix bits
    uint16_t flags = 0;
    std::optional<uint32_t> crc;       // recorded CRC instead of the real one
    std::optional<uint64_t> size;      // recorded uncompressed size instead of the real one
    std::optional<std::string> packed; // member data instead of compressing `data`
    // Offset recorded in the directory (counted like the others); the member's
    // own local header and data are then not written (they lie elsewhere).
    std::optional<uint32_t> offset;

    ZipMember(std::string name_, std::string data_, uint16_t method_ = 8, std::optional<uint32_t> mode_ = {},
              uint16_t flags_ = 0, std::optional<uint32_t> crc_ = {}, std::optional<uint64_t> size_ = {},
              std::optional<std::string> packed_ = {})
        : name(std::move(name_)), data(std::move(data_)), method(method_), mode(mode_), flags(flags_), crc(crc_),
          size(size_), packed(std::move(packed_))
    {
    }
};

// prefix (e.g. a program image) comes first; with absolute_offsets the
// directory offsets count from the start of the whole file.
std::string build_zip(const std::vector<ZipMember>& members, const std::string& prefix = "",
                      bool absolute_offsets = true);

// Compressed forms used by build_zip, exposed for crafting damaged members.
std::string deflate_raw(const std::string& data);

// Writes bytes to a new file path; aborts the test process on failure.
void write_bytes(const std::string& path, const std::string& bytes);
