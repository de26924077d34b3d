#pragma once
// Read access to the ZIP archive appended to a program file. Every call opens
// the archive afresh from the descriptor (pread-based, so the descriptor's
// offset is never relied on).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct KitMember {
    std::string name;     // as stored; directories end with "/"
    uint64_t size = 0;    // recorded uncompressed size
};

// Names and sizes of all members in archive order; nullopt with *err set when
// the archive cannot be opened or its directory read.
std::optional<std::vector<KitMember>> kit_list_members(int fd, std::string* err);

// Content of the member named exactly `name`. nullopt with *found = false when
// it is absent, or with *found = true and *err set when it cannot be read.
std::optional<std::string> kit_read_member(int fd, std::string_view name, bool* found, std::string* err);

// Sum of the uncompressed sizes of all members that can be opened.
std::optional<uint64_t> kit_total_size(int fd, std::string* err);
