#include "kit_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

#include <memory>

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

ArchivePtr open_kit(int fd, std::string* err)
{
    ArchivePtr a(archive_read_new());
    if (!a) {
        if (err)
            *err = "out of memory";
        return nullptr;
    }
    // The seekable reader finds the central directory at the end of the file,
    // behind the executable image.
    archive_read_support_format_zip_seekable(a.get());
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) < 0 || archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) {
        if (err)
            *err = fd < 0 ? "invalid file handle" : archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open archive";
        return nullptr;
    }
    return a;
}

} // namespace

std::optional<std::vector<KitMember>> kit_list_members(int fd, std::string* err)
{
    ArchivePtr a = open_kit(fd, err);
    if (!a)
        return std::nullopt;
    std::vector<KitMember> out;
    archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            if (err)
                *err = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot read archive";
            return std::nullopt;
        }
        const char* name = archive_entry_pathname(e);
        out.push_back({name ? name : "", static_cast<uint64_t>(archive_entry_size(e))});
    }
    return out;
}

std::optional<std::string> kit_read_member(int fd, std::string_view name, bool* found, std::string* err)
{
    if (found)
        *found = false;
    ArchivePtr a = open_kit(fd, err);
    if (!a)
        return std::nullopt;
    archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            return std::nullopt;
        if (r < ARCHIVE_WARN) {
            if (err)
                *err = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot read archive";
            return std::nullopt;
        }
        const char* n = archive_entry_pathname(e);
        if (!n || name != n)
            continue;
        if (found)
            *found = true;
        std::string data;
        int64_t expected = archive_entry_size(e);
        char buf[65536];
        for (;;) {
            la_ssize_t got = archive_read_data(a.get(), buf, sizeof buf);
            if (got < 0) {
                if (err)
                    *err = archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot read member";
                return std::nullopt;
            }
            if (got == 0)
                break;
            data.append(buf, static_cast<size_t>(got));
            // Never grow beyond the recorded size.
            if (expected >= 0 && data.size() > static_cast<uint64_t>(expected)) {
                if (err)
                    *err = "member data exceeds its recorded size";
                return std::nullopt;
            }
        }
        return data;
    }
}

std::optional<uint64_t> kit_total_size(int fd, std::string* err)
{
    auto members = kit_list_members(fd, err);
    if (!members)
        return std::nullopt;
    uint64_t total = 0;
    for (const auto& m : *members)
        total += m.size;
    return total;
}
