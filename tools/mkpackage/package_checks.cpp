#include "mkpackage/package_checks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "mkpackage/document_checks.h"
#include "util/printable.h"

namespace
{

// A link may only point at something inside the package folder: anything
// else (say /etc/passwd) would be shipped to every machine the package runs on.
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
        // A newline in a name would make --list show two members.
        if (util::has_control_byte(n)) {
            out.push_back({util::printable_name(member), "name", "has a control character", false});
            continue;
        }
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            const auto target = std::filesystem::read_symlink(path, ec);
            const std::string resolved = std::filesystem::canonical(path, ec).string();
            struct stat target_st {
            };
            if (ec || resolved.compare(0, folder.size(), folder) != 0)
                out.push_back({util::printable_name(member), "link",
                               "leads out of the package folder to " + util::printable_name(target.string()), false});
            else if (::stat(path.c_str(), &target_st) == 0 && S_ISDIR(target_st.st_mode))
                out.push_back({util::printable_name(member), "link",
                               "leads to a folder: only links to files are stored (as the file)", false});
        } else if (S_ISDIR(st.st_mode)) {
            check_tree(root, member, out);
        }
    }
}

bool exists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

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
