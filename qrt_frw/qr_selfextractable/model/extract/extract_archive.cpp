#include "qr_selfextractable/model/extract/extract_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "qr_common_utility/kit_archive.h"
#include "qr_common_utility/termination.h"
#include "qr_selfextractable/model/extract/async_writer.h"
#include "qr_selfextractable/model/extract/member_path.h"
#include "util/file_io.h"
#include "util/random.h"
#include "util/umask_scope.h"
#include "util/unique_fd.h"

namespace
{

using util::UniqueFd;

constexpr uint64_t kLargeMember = 1 << 20;
// Folder members need no data and each names all its parents: their paths
// together are bounded, so that memory and the folders made stay in
// proportion to what a package can sensibly hold.
constexpr size_t kMaxFolderBytes = 16u << 20;

struct FileJob {
    size_t entry = 0;
    std::string path; // relative to the target
    mode_t mode = 0644;
    KitSpan span; // where the data lies, found when the member was checked
};

// Files and folders without recorded Unix bits get the usual defaults.
// Recorded bits lose setuid, setgid, sticky and group/world write: the
// working folder is run from as root, and nobody else may change it.
constexpr mode_t kKeptBits = 0755;

mode_t file_mode_for(const KitEntry& e)
{
    const auto m = e.unix_mode();
    if (!m)
        return 0644;
    const mode_t type = *m & S_IFMT;
    // Symbolic links and special files are written as plain files.
    if (type != 0 && type != S_IFREG)
        return 0644;
    return *m & kKeptBits;
}

mode_t dir_mode_for(const KitEntry& e)
{
    const auto m = e.unix_mode();
    return m ? (*m & kKeptBits) : 0755;
}

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errno_text(int err)
{
    return std::strerror(err);
}

// Opens folders below the target one component at a time, refusing symbolic
// links. The folders of the last path stay open, so the next path only opens
// the components where it differs.
class DirWalker
{
  public:
    explicit DirWalker(int root) : root_(root) {}

    // Descriptor of target/rel, or -1 with errno set.
    int get(const std::string& rel)
    {
        std::vector<std::string> parts;
        for (size_t start = 0; !rel.empty() && start <= rel.size();) {
            size_t end = rel.find('/', start);
            if (end == std::string::npos)
                end = rel.size();
            parts.push_back(rel.substr(start, end - start));
            start = end + 1;
        }
        size_t keep = 0;
        while (keep < parts.size() && keep < parts_.size() && parts[keep] == parts_[keep])
            ++keep;
        parts_.resize(keep);
        fds_.resize(keep);
        for (size_t i = keep; i < parts.size(); ++i) {
            const int at = i == 0 ? root_ : fds_.back().get();
            const int next = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return -1;
            parts_.push_back(parts[i]);
            fds_.emplace_back(next);
        }
        return fds_.empty() ? root_ : fds_.back().get();
    }

  private:
    int root_;
    std::vector<std::string> parts_;
    std::vector<UniqueFd> fds_;
};

// Members at least this large overlap decompression and writing.
constexpr uint64_t kOverlapSize = 8ull << 20;

struct Shared {
    bool overlap = false; // a second core is there to write large members
    // One writer thread at a time: its buffers are most of the memory an
    // extraction holds, which then stays the same whatever the package.
    std::atomic<bool> writer_busy{false};
    std::function<bool()> stop;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::vector<std::string> notes;

    bool stopping() const { return stop(); }

    void fail(std::string note)
    {
        failed = true;
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(std::move(note));
    }
};

struct Plan {
    std::vector<std::string> dirs;       // sorted: parents before children
    std::map<std::string, mode_t> modes; // folders that have their own member
    std::vector<FileJob> files;          // largest first
    size_t as_regular_files = 0;         // links and special files among them
};

// Windows archivers separate with a backslash; an archive where no name holds "/"
// is taken to do so throughout.
bool backslash_separators(const KitEntry& e, bool archive_has_slash)
{
    return e.made_on_windows() || !archive_has_slash;
}

// Members whose stored data share bytes (one member's header inside another's
// data) let a small package expand without bound: refused as a whole.
bool members_apart(const KitDirectory& dir, const std::vector<FileJob>& files, std::vector<std::string>& notes)
{
    std::vector<const FileJob*> by_offset;
    by_offset.reserve(files.size());
    for (const auto& f : files)
        by_offset.push_back(&f);
    std::sort(by_offset.begin(), by_offset.end(), [&](const FileJob* a, const FileJob* b) {
        return dir.entries[a->entry].header_offset < dir.entries[b->entry].header_offset;
    });
    for (size_t i = 1; i < by_offset.size(); ++i) {
        const FileJob& prev = *by_offset[i - 1];
        const FileJob& next = *by_offset[i];
        const uint64_t prev_end = prev.span.data_offset + dir.entries[prev.entry].compressed_size;
        if (dir.entries[next.entry].header_offset < prev_end) {
            notes.push_back(printable_member_name(dir.entries[next.entry].name) + ": overlaps the data of " +
                            printable_member_name(dir.entries[prev.entry].name));
            return false;
        }
    }
    return true;
}

std::optional<Plan> make_plan(int fd, const KitDirectory& dir, std::vector<std::string>& notes)
{
    Plan plan;
    std::set<std::string> dirs;
    std::set<std::string> files;
    bool ok = true;
    size_t folder_bytes = 0;
    auto add_dir = [&](const std::string& p) {
        if (dirs.insert(p).second)
            folder_bytes += p.size();
    };
    auto add_parents = [&](std::string p) {
        for (p = parent_of(p); !p.empty(); p = parent_of(p))
            add_dir(p);
    };
    const bool has_slash = std::any_of(dir.entries.begin(), dir.entries.end(),
                                       [](const KitEntry& e) { return e.name.find('/') != std::string::npos; });
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const KitEntry& e = dir.entries[i];
        const bool backslashes = backslash_separators(e, has_slash);
        auto path = safe_member_path(e.name, backslashes);
        const bool folder = e.is_directory() || (backslashes && !e.name.empty() && e.name.back() == '\\');
        if (!path || (path->empty() && !folder) || !member_path_fits(*path)) {
            notes.push_back("Invalid file path: " + printable_member_name(e.name));
            ok = false;
            continue;
        }
        if (folder) {
            if (!path->empty()) { // else the target itself
                add_dir(*path);
                plan.modes[*path] = dir_mode_for(e);
                add_parents(*path);
            }
        } else {
            std::string err;
            KitSpan span;
            if (!kit_check_entry(fd, dir, e, &err, &span)) {
                notes.push_back(printable_member_name(e.name) + ": " + err);
                ok = false;
                continue;
            }
            if (!files.insert(*path).second) {
                notes.push_back(printable_member_name(e.name) + ": duplicate member");
                ok = false;
                continue;
            }
            const auto type = e.unix_mode().value_or(S_IFREG) & S_IFMT;
            if (type != 0 && type != S_IFREG) {
                notes.push_back(printable_member_name(e.name) + ": not a regular file, written as one");
                ++plan.as_regular_files;
            }
            plan.files.push_back({i, *path, file_mode_for(e), span});
            add_parents(*path);
        }
        if (folder_bytes > kMaxFolderBytes) {
            notes.push_back("Too many folders: their paths take more than " + std::to_string(kMaxFolderBytes >> 20) +
                            " MiB");
            return std::nullopt;
        }
    }
    for (const auto& f : files) {
        if (dirs.count(f)) {
            notes.push_back(printable_member_name(f) + ": both a file and a folder");
            ok = false;
        }
    }
    if (ok && !members_apart(dir, plan.files, notes))
        ok = false;
    if (!ok)
        return std::nullopt;
    plan.dirs.assign(dirs.begin(), dirs.end());
    // Large members first, largest first, so that the threads end together;
    // the rest by path, so that consecutive files share their open folders.
    auto large = [&](const FileJob& f) { return dir.entries[f.entry].size >= kLargeMember; };
    std::stable_sort(plan.files.begin(), plan.files.end(), [&](const FileJob& a, const FileJob& b) {
        if (large(a) != large(b))
            return large(a);
        return large(a) ? dir.entries[a.entry].size > dir.entries[b.entry].size : a.path < b.path;
    });
    return plan;
}

bool make_dirs(int root, const Plan& plan, std::vector<std::string>& notes)
{
    DirWalker walker(root);
    for (const auto& d : plan.dirs) {
        const int parent = walker.get(parent_of(d));
        const std::string name = base_of(d);
        if (parent < 0) {
            notes.push_back(d + ": cannot open parent folder: " + errno_text(errno));
            return false;
        }
        // Owner-only until the final modes are applied at the end.
        if (::mkdirat(parent, name.c_str(), 0700) == 0)
            continue;
        const int err = errno;
        struct stat st {
        };
        if (err == EEXIST && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            continue;
        notes.push_back(
            d + ": cannot create folder: " +
            (err == EEXIST ? std::string(S_ISLNK(st.st_mode) ? "a symbolic link is in the way" : "a file is in the way")
                           : errno_text(err)));
        return false;
    }
    return true;
}

bool apply_dir_modes(int root, const Plan& plan, std::vector<std::string>& notes)
{
    DirWalker walker(root);
    for (auto it = plan.dirs.rbegin(); it != plan.dirs.rend(); ++it) {
        const auto m = plan.modes.find(*it);
        const mode_t mode = m == plan.modes.end() ? 0755 : m->second;
        const int parent = walker.get(parent_of(*it));
        UniqueFd d(
            parent < 0 ? -1 : ::openat(parent, base_of(*it).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!d || ::fchmod(d.get(), mode) != 0) {
            notes.push_back(*it + ": cannot set folder permissions: " + errno_text(errno));
            return false;
        }
    }
    return true;
}

// The writer's blocks, which the member is decoded into, until a stop is asked for.
class StoppableOutput : public KitOutput
{
  public:
    StoppableOutput(KitOutput& out, const Shared& shared) : out_(out), shared_(shared) {}
    char* room(size_t* size) override { return shared_.stopping() ? nullptr : out_.room(size); }
    bool commit(size_t n) override { return out_.commit(n); }

  private:
    KitOutput& out_;
    const Shared& shared_;
};

// Gives the unnamed file fd the name `name` in the folder parent; false with
// errno set when it cannot.
bool link_unnamed(int fd, int parent, const std::string& name, const std::string& tmp)
{
    auto link_as = [&](const std::string& as) {
        if (::linkat(fd, "", parent, as.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        // Kernels before 6.10 allow that only with CAP_DAC_READ_SEARCH; /proc serves the others.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return ::linkat(AT_FDCWD, self.c_str(), parent, as.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (link_as(name))
        return true;
    if (errno != EEXIST)
        return false;
    // Whatever stands at the name (a link planted in the target) is replaced, never written through.
    if (!link_as(tmp))
        return false;
    if (::renameat(parent, tmp.c_str(), parent, name.c_str()) == 0)
        return true;
    const int err = errno;
    ::unlinkat(parent, tmp.c_str(), 0);
    errno = err;
    return false;
}

bool write_member(int fd, const KitDirectory& dir, const FileJob& job, DirWalker& walker, const std::string& token,
                  bool overlap_writes, const Shared& shared, std::string* err)
{
    const int parent = walker.get(parent_of(job.path));
    if (parent < 0) {
        *err = "cannot open folder: " + errno_text(errno);
        return false;
    }
    // The member appears under its own name only when complete. Its data goes
    // into a file without a name, linked when done: nothing is left behind by
    // an interrupted run, and it costs less than a temporary name and a rename
    // (2000 small files: 0.05 s of system time against 0.07-0.10 s). A private
    // temporary name where the filesystem has no unnamed files.
    const std::string name = base_of(job.path);
    const std::string tmp = ".qrx" + token + "." + std::to_string(job.entry);
    UniqueFd out(::openat(parent, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
    const bool unnamed = static_cast<bool>(out);
    if (!unnamed)
        out.reset(::openat(parent, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        *err = "cannot create file: " + errno_text(errno);
        return false;
    }
    int write_errno = 0;
    bool ok;
    std::unique_ptr<AsyncWriter> async;
    if (overlap_writes) {
        try {
            async = std::make_unique<AsyncWriter>(out.get());
        } catch (const std::system_error&) {
            // No thread to spare: write from this one.
        }
    }
    if (async) {
        // The writer thread computes the CRC, keeping it off this thread too.
        const KitEntry& e = dir.entries[job.entry];
        StoppableOutput output(*async, shared);
        ok = kit_read_entry(fd, dir, e, output, err, &job.span, KitCrc::Caller);
        if (!async->finish(&write_errno)) {
            ok = false;
        } else if (ok && async->crc() != e.crc32) {
            *err = "CRC mismatch";
            ok = false;
        }
    } else {
        ok = kit_read_entry(
            fd, dir, dir.entries[job.entry],
            [&](const char* p, size_t n) {
                if (shared.stopping())
                    return false;
                if (write_file_data(out.get(), p, n))
                    return true;
                write_errno = errno;
                return false;
            },
            err, &job.span);
    }
    if (write_errno != 0)
        *err = "cannot write file: " + errno_text(write_errno);
    else if (!ok && shared.stopping())
        *err = "extraction interrupted";
    if (ok && ::fchmod(out.get(), job.mode) != 0) {
        *err = "cannot set permissions: " + errno_text(errno);
        ok = false;
    }
    if (ok && unnamed && !link_unnamed(out.get(), parent, name, tmp)) {
        *err = "cannot create file: " + errno_text(errno);
        ok = false;
    }
    if (ok && ::close(out.release()) != 0) {
        *err = "cannot write file: " + errno_text(errno);
        ok = false;
        if (unnamed)
            ::unlinkat(parent, name.c_str(), 0);
    }
    if (ok && !unnamed && ::renameat(parent, tmp.c_str(), parent, name.c_str()) != 0) {
        *err = "cannot create file: " + errno_text(errno);
        ok = false;
    }
    if (!ok) {
        out.reset();
        if (!unnamed)
            ::unlinkat(parent, tmp.c_str(), 0);
    }
    return ok;
}

void worker(int fd, int root, const KitDirectory& dir, const Plan& plan, const std::string& token, Shared& shared)
{
    DirWalker walker(root);
    for (;;) {
        if (shared.failed)
            return;
        if (shared.stopping()) {
            shared.fail("extraction interrupted");
            return;
        }
        const size_t i = shared.next.fetch_add(1);
        if (i >= plan.files.size())
            return;
        const FileJob& job = plan.files[i];
        std::string err;
        bool ok = false;
        try {
            // Large members are written on a helper thread while they are decompressed.
            const bool overlap =
                shared.overlap && dir.entries[job.entry].size >= kOverlapSize && !shared.writer_busy.exchange(true);
            ok = write_member(fd, dir, job, walker, token, overlap, shared, &err);
            if (overlap)
                shared.writer_busy = false;
        } catch (const std::exception& ex) {
            err = ex.what();
        }
        if (!ok)
            shared.fail(printable_member_name(dir.entries[job.entry].name) + ": " + err);
    }
}

unsigned choose_threads(const KitDirectory& dir, const Plan& plan, const ExtractOptions& options)
{
    if (options.threads > 0)
        return options.threads;
    uint64_t bytes = 0;
    for (const auto& f : plan.files)
        bytes += dir.entries[f.entry].size;
    if (plan.files.size() < 2 || (bytes < (1u << 20) && plan.files.size() < 64))
        return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::string random_token()
{
    const uint64_t v = util::random_u64();
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

ExtractResult run(int fd, const std::string& target, std::vector<std::string>& notes, const ExtractOptions& options,
                  ExtractSummary& summary)
{
    std::string err;
    auto dir = kit_read_directory(fd, &err);
    if (!dir) {
        notes.push_back(err);
        return ExtractResult::ArchiveOpenFailed;
    }
    UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        notes.push_back(target + ": " + errno_text(errno));
        return ExtractResult::DestinationNotDirectory;
    }
    // Every name and header is judged before the first byte is written.
    auto plan = make_plan(fd, *dir, notes);
    if (!plan)
        return ExtractResult::ExtractFailed;
    summary.as_regular_files = plan->as_regular_files;

    util::UmaskScope umask(0700);
    if (!make_dirs(root.get(), *plan, notes))
        return ExtractResult::ExtractFailed;

    Shared shared;
    shared.stop = options.stop ? options.stop : [] { return termination_requested() != 0; };
    const std::string token = random_token();
    const unsigned threads = choose_threads(*dir, *plan, options);
    // Even a single large member gains from writing it on another core.
    shared.overlap = options.threads > 0 ? options.threads > 1 : std::thread::hardware_concurrency() > 1;
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(worker, fd, root.get(), std::cref(*dir), std::cref(*plan), std::cref(token),
                                 std::ref(shared));
        } catch (const std::system_error&) {
            break; // fewer threads still finish the work
        }
    }
    worker(fd, root.get(), *dir, *plan, token, shared);
    for (auto& t : helpers)
        t.join();
    notes.insert(notes.end(), shared.notes.begin(), shared.notes.end());
    if (shared.failed)
        return ExtractResult::ExtractFailed;
    if (!apply_dir_modes(root.get(), *plan, notes))
        return ExtractResult::ExtractFailed;
    return ExtractResult::Success;
}

} // namespace

const char* extract_result_text(ExtractResult result)
{
    switch (result) {
    case ExtractResult::Success:
        return "Success";
    case ExtractResult::DestinationNotDirectory:
        return "Destination is not a Directory";
    case ExtractResult::ArchiveOpenFailed:
        return "Failed to Open the Archived File";
    case ExtractResult::KitFileOpenFailed:
        return "Failed to Open the KIT File";
    case ExtractResult::ExecutablePathFailed:
        return "Failed to get the Executable Path";
    case ExtractResult::ExtractFailed:
        return "Failed to Extract the KIT";
    case ExtractResult::FileNotFound:
        return "File not found inside the KIT";
    }
    return "Failed to Extract the KIT";
}

ExtractResult extract_archive(int fd, const std::string& target, std::vector<std::string>* notes,
                              const ExtractOptions& options, ExtractSummary* summary)
{
    std::vector<std::string> local;
    std::vector<std::string>& out = notes ? *notes : local;
    ExtractSummary unused;
    try {
        return run(fd, target, out, options, summary ? *summary : unused);
    } catch (const std::exception& ex) {
        out.push_back(ex.what());
        return ExtractResult::ExtractFailed;
    }
}
