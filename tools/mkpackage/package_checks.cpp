#include "mkpackage/package_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "mkpackage/document_checks.h"
#include "qr_selfextractable/model/extract/member_path.h"
#include "util/printable.h"

namespace
{

// Every entry as the build takes it: a name the framework can extract, a file
// it can read or a folder. A link may only point at something inside the
// package folder: anything else (say /etc/passwd) would be shipped to every
// machine the package runs on.
void check_tree(const std::string& root, const std::string& rel, std::vector<PackageProblem>& out)
{
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        out.push_back({rel.empty() ? "." : rel, "folder", "cannot be read", false});
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::error_code ec;
    const std::string folder = std::filesystem::canonical(root, ec).string() + "/";
    for (const auto& n : names) {
        const std::string member = rel.empty() ? n : rel + "/" + n;
        const std::string path = root + "/" + member;
        const std::string name_problem = member_name_problem(member);
        if (!name_problem.empty()) {
            out.push_back({util::printable_name(member), "name", name_problem, false});
            continue;
        }
        // Stored as its bytes without the ZIP's UTF-8 mark: other tools may
        // show it as another name.
        if (!util::is_valid_utf8(n))
            out.push_back({util::printable_name(member), "name", "is not UTF-8: stored as its raw bytes", true});
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) != 0) {
            out.push_back(
                {util::printable_name(member), "file", std::string("cannot be read: ") + std::strerror(errno), false});
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            check_tree(root, member, out);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            const auto target = std::filesystem::read_symlink(path, ec);
            const std::string resolved = std::filesystem::canonical(path, ec).string();
            if (ec || resolved.compare(0, folder.size(), folder) != 0) {
                out.push_back({util::printable_name(member), "link",
                               "leads out of the package folder to " + util::printable_name(target.string()), false});
                continue;
            }
            if (::stat(path.c_str(), &st) != 0) {
                out.push_back({util::printable_name(member), "file",
                               std::string("cannot be read: ") + std::strerror(errno), false});
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                out.push_back({util::printable_name(member), "link",
                               "leads to a folder: only links to files are stored (as the file)", false});
                continue;
            }
        }
        // The build stores files and folders only, and reads every file.
        if (!S_ISREG(st.st_mode)) {
            out.push_back({util::printable_name(member), "file",
                           "is not a regular file or folder: the build stores only files and folders", false});
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            out.push_back(
                {util::printable_name(member), "file", std::string("cannot be read: ") + std::strerror(errno), false});
        else
            ::close(fd);
    }
}

bool exists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

std::string member_name_problem(const std::string& member)
{
    // A newline in a name would make --list show two members.
    if (util::has_control_byte(member))
        return "has a control character";
    // The framework takes a backslash in a name made on Unix for a separator
    // of another system and refuses the member.
    if (member.find('\\') != std::string::npos)
        return "has a backslash: the framework refuses such a name";
    if (!safe_member_path(member))
        return "cannot be extracted: the framework refuses such a name";
    if (!member_path_fits(member))
        return "is too long or too deep: the framework refuses paths of " + std::to_string(kMaxMemberPath) +
               " bytes or more, with " + std::to_string(kMaxMemberDepth) + " or more folders, or with a name over " +
               std::to_string(kMaxMemberComponent) + " bytes";
    return {};
}

std::string PackageProblem::line() const
{
    // Values quoted from the documents may hold line breaks or terminal
    // controls; a problem stays one printable line.
    std::string text = (warning ? "warning: " : "") + file + ": " + field + ": " + what, out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool has_errors(const std::vector<PackageProblem>& problems)
{
    return std::any_of(problems.begin(), problems.end(), [](const PackageProblem& p) { return !p.warning; });
}

std::vector<PackageProblem> check_package(const PackageCheckRequest& request)
{
    std::vector<PackageProblem> out;
    const std::string& folder = request.folder;
    struct stat st {
    };
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        out.push_back({folder, "folder", "is not a folder", false});
        return out;
    }
    check_tree(folder, "", out);

    PackageDescription package;
    const bool have_package = check_package_xml(folder, out, &package);
    bool redfish_rollback = false;
    check_pieconfig_xml(folder, out, &redfish_rollback);

    // The framework starts the rollback tool itself for a network module that
    // declares rollback, and on the newest servers when PIEConfig.xml asks.
    const bool nic = package.LUCategory.value == "Network" || package.LUCategory.value == "Fibre Channel";
    const bool rollback_runs = redfish_rollback || (nic && package.FMPWrapperInformation.Update.rollback);
    const std::string tool = folder + "/l64/UpdRollBack";
    if (exists(tool) && (::stat(tool.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0))
        out.push_back(
            {"l64/UpdRollBack", "file", "is not an executable file: the framework's rollback cannot start it", false});
    else if (!exists(tool) && rollback_runs)
        out.push_back({"l64/UpdRollBack", "file", "is missing, but the framework runs it after an update", false});
    if (!exists(folder + "/Version.txt"))
        out.push_back({"Version.txt", "file", "is missing: -v shows no release notes and exits with 1", true});
    if (!exists(folder + "/payload"))
        out.push_back({"payload", "folder", "is missing: there is no update image", true});

    if (!request.inventory_example.empty())
        check_inventory_example(request.inventory_example, have_package ? &package : nullptr, out);
    if (!request.execution_example.empty())
        check_execution_example(request.execution_example, out);
    return out;
}
