#pragma once
// Turning an archive member name into a path that stays inside the target.
#include <optional>
#include <string>
#include <string_view>

// The member's path relative to the target: components joined by "/", with
// "." and empty components dropped ("" is the target itself). nullopt for a
// name that is empty, holds a NUL byte, is absolute or has a ".." component.
// With backslash_separators a backslash separates components like "/" (names
// from Windows archivers); without it a name holding a backslash is refused.
std::optional<std::string> safe_member_path(std::string_view name, bool backslash_separators = false);

// Whether a path of safe_member_path can be made here: shorter than PATH_MAX,
// fewer than kMaxMemberDepth "/" (the limit also bounds the folders a walk
// keeps open) and no component longer than a Linux file system takes.
// Extraction refuses any other path, and mkpackage refuses to store one.
constexpr size_t kMaxMemberPath = 4096;
constexpr size_t kMaxMemberDepth = 128;
constexpr size_t kMaxMemberComponent = 255;
bool member_path_fits(std::string_view path);

// The name for log lines: control bytes, backslashes and (in names that are
// not UTF-8) bytes above 0x7F escaped as \xNN.
std::string printable_member_name(std::string_view name);
