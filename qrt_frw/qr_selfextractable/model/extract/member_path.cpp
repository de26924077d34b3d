/*
 * Normalises an archive member name into a relative path and checks the joined path against
 * length, depth and component limits. safe_member_path splits on the separators, drops empty and
 * "." parts and refuses "..", while member_path_fits measures its result; printable_member_name
 * only hands the name to util::printable_name.
 */
#include "qr_selfextractable/model/extract/member_path.h"

#include "util/printable.h"

std::optional<std::string> safe_member_path(std::string_view name, bool backslash_separators)
{
    if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/')
        return std::nullopt;
    // A backslash kept in a file name would be a path on other systems.
    if (name.find('\\') != std::string_view::npos) {
        if (!backslash_separators || name.front() == '\\')
            return std::nullopt;
    }
    const char* seps = backslash_separators ? "/\\" : "/";
    std::string out;
    size_t start = 0;
    // The <= gives the part after the last separator its own pass: "a/./b//c" yields a, ., b, ""
    // and c, joined to "a/b/c"; start only passes the size after end has reached it.
    while (start <= name.size()) {
        size_t end = name.find_first_of(seps, start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out.append(part);
        }
        start = end + 1;
    }
    return out;
}

bool member_path_fits(std::string_view path)
{
    if (path.size() >= kMaxMemberPath)
        return false;
    size_t depth = 0;
    size_t from = 0;
    for (size_t to = path.find('/');; to = path.find('/', from)) {
        // A component runs from from to the next slash or the end; depth counts slashes, so "a/b"
        // has depth 1.
        if ((to == std::string_view::npos ? path.size() : to) - from > kMaxMemberComponent)
            return false;
        if (to == std::string_view::npos)
            return true;
        if (++depth >= kMaxMemberDepth)
            return false;
        from = to + 1;
    }
}

std::string printable_member_name(std::string_view name)
{
    return util::printable_name(name);
}
