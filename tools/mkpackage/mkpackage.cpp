// mkpackage: builds an update package from a folder by appending a ZIP of the
// folder to the framework program.
//
//   mkpackage [--stub build/bin/SelfExtractable] --output NAME.BIN [--zstd] [--sign KEY.sec] FOLDER
//   mkpackage check FOLDER ...    mkpackage try PACKAGE ...   (author_commands.h)
//   mkpackage keygen [-n] [-c COMMENT] -p KEY.pub -s KEY.sec
//   mkpackage sign --key KEY.sec IN OUT                        (package_signing.h)
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mkpackage/author_commands.h"
#include "mkpackage/package_checks.h"
#include "mkpackage/package_signing.h"
#include "mkpackage/signal_cleanup.h"
#include "mkpackage/zip_writer.h"
#include "util/printable.h"
#include "util/standard_streams.h"
#include "util/unique_fd.h"

namespace
{

const char kUsage[] = "usage: mkpackage [--stub FRAMEWORK] --output PACKAGE [--zstd] [--sign KEY.sec] FOLDER\n"
                      "       mkpackage keygen [-n] [-c COMMENT] -p KEY.pub -s KEY.sec\n"
                      "       mkpackage sign --key KEY.sec IN OUT\n"
                      "  Appends a ZIP of FOLDER to the FRAMEWORK program and writes PACKAGE.\n"
                      "  --stub  the framework program (default: SelfExtractable beside mkpackage)\n"
                      "  --zstd  store members with Zstandard (faster extraction) instead of deflate\n"
                      "  --sign  sign the package with this signify secret key\n"
                      "  keygen  makes a signify key pair (-n: no passphrase)\n"
                      "  sign    signs an existing package\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "mkpackage: %s\n", message.c_str());
    return 1;
}

struct Options {
    std::string stub, output, folder, sign_key;
    bool zstd = false;
};

// Sorted names of a folder's entries (byte order), without "." and "..".
bool list_folder(const std::string& path, std::vector<std::string>* names, std::string* err)
{
    DIR* d = ::opendir(path.c_str());
    if (!d) {
        *err = "cannot read folder " + path + ": " + std::strerror(errno);
        return false;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names->push_back(n);
    }
    ::closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}

// A link may only point at something inside the package folder: anything
// else (say /etc/passwd) would be shipped to every machine the package runs on.
bool link_stays_inside(const std::string& root, const std::string& path, const std::string& member, std::string* err)
{
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    const std::string resolved = std::filesystem::canonical(path, ec).string();
    const std::string folder = std::filesystem::canonical(root, ec).string() + "/";
    if (!ec && resolved.compare(0, folder.size(), folder) == 0)
        return true;
    *err = "symbolic link leaves the package folder: " + util::printable_name(member) + " -> " +
           util::printable_name(target.string());
    return false;
}

// Adds the folder's content depth-first in sorted order: every folder member
// comes right before its content. Links to files inside the folder are stored
// as the file.
bool add_tree(ZipWriter& zip, const std::string& root, const std::string& rel, std::string* err)
{
    std::vector<std::string> names;
    if (!list_folder(rel.empty() ? root : root + "/" + rel, &names, err))
        return false;
    for (const auto& n : names) {
        const std::string member = rel.empty() ? n : rel + "/" + n;
        const std::string path = root + "/" + member;
        const std::string name_problem = member_name_problem(member);
        if (!name_problem.empty()) {
            *err = util::printable_name(member) + ": name: " + name_problem;
            return false;
        }
        struct stat lst {
        }, st{};
        if (::lstat(path.c_str(), &lst) != 0) {
            *err = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(lst.st_mode) && !link_stays_inside(root, path, member, err))
            return false;
        if (::stat(path.c_str(), &st) != 0) {
            *err = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (S_ISLNK(lst.st_mode)) {
                *err = "symbolic link to a folder is not supported: " + path;
                return false;
            }
            if (!zip.add_folder(member + "/", st.st_mode, err) || !add_tree(zip, root, member, err))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            if (!zip.add_file(member, path, st.st_mode, err))
                return false;
        } else {
            *err = "not a regular file or folder: " + path;
            return false;
        }
    }
    return true;
}

bool copy_stub(int in, int out, uint64_t* size, std::string* err)
{
    char buf[1 << 16];
    *size = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *err = std::string("cannot read the framework program: ") + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                *err = std::string("cannot write the output file: ") + std::strerror(errno);
                return false;
            }
            done += w;
        }
        *size += static_cast<uint64_t>(n);
    }
}

bool inside(const std::string& folder, const std::string& file)
{
    std::error_code ec;
    const auto f = std::filesystem::weakly_canonical(folder, ec).string() + "/";
    const auto p = std::filesystem::weakly_canonical(file, ec).string();
    return p.compare(0, f.size(), f) == 0;
}

int build(const Options& o)
{
    const auto problems = check_package({o.folder, "", ""});
    for (const auto& p : problems)
        std::fprintf(stderr, "mkpackage: %s\n", p.line().c_str());
    if (has_errors(problems))
        return 1;
    util::UniqueFd stub(::open(o.stub.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {
    };
    if (!stub || ::fstat(stub.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("cannot read the framework program " + o.stub);
    if (inside(o.folder, o.output))
        return fail("the output file must not lie inside the package folder");

    // Built under a temporary name next to the output: a failed or killed
    // build leaves nothing.
    std::string tmp = o.output + ".XXXXXX";
    TemporaryFile tmp_file(&tmp);
    util::UniqueFd& out = tmp_file.fd();
    if (!out)
        return fail("cannot create " + tmp + ": " + std::strerror(errno));
    std::string err;
    uint64_t start = 0;
    bool ok = copy_stub(stub.get(), out.get(), &start, &err);
    if (ok) {
        ZipWriter zip(out.get(), start, o.zstd ? ZipMethod::Zstd : ZipMethod::Deflate);
        ok = add_tree(zip, o.folder, "", &err) && zip.finish(&err);
    }
    if (ok && ::fchmod(out.get(), 0755) != 0)
        err = std::string("cannot set permissions: ") + std::strerror(errno), ok = false;
    if (ok && ::close(out.release()) != 0)
        err = std::string("cannot write the output file: ") + std::strerror(errno), ok = false;
    // Signed before it takes the output's name: a wrong passphrase or a bad
    // key leaves whatever package was there, and no unsigned one appears.
    if (ok && !o.sign_key.empty() && !sign_package(tmp, tmp, o.sign_key, &err))
        ok = false;
    if (ok && ::rename(tmp.c_str(), o.output.c_str()) != 0)
        err = "cannot create " + o.output + ": " + std::strerror(errno), ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(err);
    }
    return 0;
}

// The framework built together with this mkpackage: the static SelfExtractable
// in the same folder (never its dynamic twin, which is for tests only).
std::string default_stub()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path() / "SelfExtractable").string();
}

} // namespace

int main(int argc, char** argv)
{
    util::prepare_standard_streams();
    // Pieces of 1 MiB come and go all the time: they stay in the heap instead
    // of being mapped and unmapped each time (the page faults cost more).
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    if (argc > 1 && std::string(argv[1]) == "check")
        return run_check_command(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "try")
        return run_try_command(argc - 1, argv + 1);
    if (argc > 1 && (std::string(argv[1]) == "keygen" || std::string(argv[1]) == "sign")) {
        const std::vector<std::string> rest(argv + 2, argv + argc);
        return std::string(argv[1]) == "keygen" ? run_keygen(rest) : run_sign(rest);
    }
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--stub" || a == "--output" || a == "--sign") && i + 1 < argc) {
            (a == "--stub" ? o.stub : a == "--output" ? o.output : o.sign_key) = argv[++i];
        } else if (a == "--zstd") {
            o.zstd = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kAuthorUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && o.folder.empty()) {
            o.folder = a;
        } else {
            std::fputs(kUsage, stderr);
            return fail("unexpected argument: " + a);
        }
    }
    if (o.output.empty() || o.folder.empty()) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    while (o.folder.size() > 1 && o.folder.back() == '/')
        o.folder.pop_back();
    if (o.stub.empty() && (o.stub = default_stub()).empty())
        return fail("cannot find the framework program beside mkpackage; name it with --stub");
    return build(o);
}
