/*
 * Works out the distribution name, version and bitness below a given root by trying release files
 * in a fixed order: os-release under etc and then usr/lib, lsb-release, the redhat, centos and
 * fedora release lines, SuSE-release and debian_version. The first file that yields an identity
 * wins, and if none does the result is "Unknown" with an "Unknown" version. Known IDs are mapped
 * through kDistributions to display names, and rolling distributions get "Rolling Release" as
 * their version. Other versions go through version_text, which pads numeric versions to three
 * parts. detect_operating_system is the only exported function: it adds the bitness, taken from
 * the given machine string or from uname.
 */
#include "qr_action_invoker/qr_cmd_execute/os_detection.h"

#include <sys/utsname.h>

#include <cctype>
#include <map>
#include <optional>
#include <string_view>

#include "util/file_io.h"
#include "util/text.h"

namespace
{

// One table row: rolling marks distributions whose version is reported as "Rolling Release" and
// not taken from VERSION_ID.
struct Distribution {
    std::string_view id; // os-release ID, lower case
    std::string_view name;
    bool rolling;
};

// Display names by os-release ID (lsb_release's distributor id, lower-cased, uses the same words).
constexpr Distribution kDistributions[] = {
    {"rhel", "Red Hat Enterprise Linux", false},
    {"redhatenterpriseserver", "Red Hat Enterprise Linux", false},
    {"redhatenterprise", "Red Hat Enterprise Linux", false},
    {"sles", "SUSE Linux Enterprise Server", false},
    {"sles_sap", "SUSE Linux Enterprise Server", false},
    {"suse", "SUSE Linux Enterprise Server", false},
    {"sled", "SUSE Linux Enterprise Desktop", false},
    {"opensuse", "openSUSE", false},
    {"opensuse-leap", "openSUSE", false},
    {"opensuse-tumbleweed", "openSUSE", true},
    {"ubuntu", "Ubuntu", false},
    {"debian", "Debian", false},
    {"centos", "CentOS", false},
    {"fedora", "Fedora", false},
    {"rocky", "Rocky Linux", false},
    {"almalinux", "AlmaLinux", false},
    {"ol", "Oracle Linux", false},
    {"oracleserver", "Oracle Linux", false},
    {"amzn", "Amazon Linux", false},
    {"mariner", "Mariner", false},
    {"linuxmint", "Linux Mint", false},
    {"alpine", "Alpine Linux", false},
    {"arch", "Arch Linux", true},
    {"archarm", "Arch Linux", true},
    {"manjaro", "Manjaro", true},
    {"gentoo", "Gentoo Linux", true},
    {"void", "Void Linux", true},
};

// Lower-cases the ID and then does a linear search, so "Ubuntu" from lsb-release matches "ubuntu";
// an unknown or empty ID gives nullptr, and from_id then falls back to the file's name.
const Distribution* find_distribution(const std::string& raw_id)
{
    const std::string id = util::ascii_lower(raw_id);
    for (const Distribution& d : kDistributions)
        if (d.id == id)
            return &d;
    return nullptr;
}

// The unsigned char cast keeps bytes above 127 from reaching std::isspace as negative values,
// which it does not accept.
std::string trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

// KEY=value lines of os-release and lsb-release; quotes and shell escapes removed.
std::map<std::string, std::string> read_assignments(const std::string& path)
{
    std::map<std::string, std::string> out;
    // A missing or unreadable file gives an empty map, and callers treat that as an absent file
    // because none of the keys they check is present.
    std::optional<std::string> text = util::read_file(path);
    if (!text)
        return out;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = trim(std::string_view(*text).substr(pos, end - pos));
        // On a last line without a newline end equals size, so pos becomes size + 1 and the loop
        // stops.
        pos = end + 1;
        const size_t eq = line.find('=');
        // Blank lines, comments and lines without '=' are skipped; "KEY=" still stores an empty
        // value.
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        std::string value = trim(std::string_view(line).substr(eq + 1));
        // Only a value that starts and ends with the same quote character is unquoted, so
        // "\"8.6\"" becomes 8.6 while a lone quote is kept as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            std::string unquoted;
            for (size_t i = 1; i + 1 < value.size(); ++i) {
                // Inside double quotes a backslash is dropped and the next character is kept as it
                // is, so "a\"b" in quotes yields a"b; a backslash right before the closing quote
                // fails the i + 2 bound and is kept.
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size())
                    ++i;
                unquoted += value[i];
            }
            value = std::move(unquoted);
        }
        // For a duplicate key the later line overwrites the earlier one.
        out[trim(std::string_view(line).substr(0, eq))] = value;
    }
    return out;
}

std::string first_line(const std::string& path)
{
    std::optional<std::string> text = util::read_file(path);
    if (!text)
        return "";
    // With no newline, find gives npos and substr takes the whole text; a missing file gives "",
    // which callers treat as no match.
    return trim(std::string_view(*text).substr(0, text->find('\n')));
}

// "major.minor.patch" for up to three dot-separated decimal numbers; the text
// itself for anything else; "Unknown" for nothing.
std::string version_text(const std::string& raw)
{
    // Examples: "9.2" gives "9.2.0" and "8" gives "8.0.0"; leading zeros vanish through stoull, so
    // "22.04" gives "22.4.0".
    const std::string v = trim(raw);
    if (v.empty())
        return "Unknown";
    unsigned long long parts[3] = {0, 0, 0};
    size_t count = 0, pos = 0;
    while (count < 3) {
        size_t end = v.find('.', pos);
        if (end == std::string::npos)
            end = v.size();
        const std::string_view part = std::string_view(v).substr(pos, end - pos);
        // An empty part ("8..1" or a trailing dot) returns the text unchanged; at most 18 digits
        // always fit an unsigned long long, so stoull cannot overflow.
        if (part.empty() || part.size() > 18)
            return v;
        for (char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return v;
        parts[count++] = std::stoull(std::string(part));
        if (end == v.size())
            return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
        pos = end + 1;
    }
    return v; // more than three numbers
}

std::string bitness_of(const std::string& machine)
{
    if (machine.empty())
        return "unknown bitness";
    // This test runs before the prefix list, so "x86_64" is not caught by "x86" and "s390x" is not
    // caught by "s390"; "aarch64" and "ppc64le" match through "64".
    if (machine.find("64") != std::string::npos || machine == "s390x")
        return "64-bit";
    static constexpr std::string_view k32[] = {"i386", "i486", "i586", "i686", "x86", "arm", "ppc", "s390", "mips"};
    // Prefix match, so "armv7l" counts as 32-bit through "arm".
    for (std::string_view p : k32)
        if (machine.compare(0, p.size(), p) == 0)
            return "32-bit";
    return "unknown bitness";
}

// The table name takes precedence over the file's NAME; bitness is left empty here and is filled
// in by detect_operating_system.
OsIdentity from_id(const std::string& id, const std::string& fallback_name, const std::string& version)
{
    const Distribution* d = find_distribution(id);
    OsIdentity os;
    os.name = d ? std::string(d->name) : (fallback_name.empty() ? "Unknown" : fallback_name);
    if (d && d->rolling)
        os.version = "Rolling Release";
    else
        os.version = version_text(version);
    return os;
}

// "Red Hat Enterprise Linux release 8.6 (Ootpa)" and the like.
std::optional<OsIdentity> from_release_line(const std::string& line)
{
    // Example: "Red Hat Enterprise Linux Server release 7.9 (Maipo)" gives the name "Red Hat
    // Enterprise Linux" and the version "7.9.0".
    const size_t at = line.find(" release ");
    if (line.empty() || at == std::string::npos)
        return std::nullopt;
    std::string name = line.substr(0, at);
    if (name.rfind("Red Hat Enterprise Linux", 0) == 0)
        name = "Red Hat Enterprise Linux";
    else if (name.rfind("CentOS", 0) == 0)
        name = "CentOS";
    // 9 is the length of " release "; the version then ends at the next space, which drops a
    // codename such as "(Ootpa)".
    std::string version = line.substr(at + 9);
    version = version.substr(0, version.find(' '));
    return OsIdentity{name, "", version_text(version)};
}

OsIdentity detect_distribution(const std::string& root)
{
    // The trailing slash makes "/mnt" and "/mnt/" give the same paths, and an empty root becomes
    // "/".
    const std::string base = root.empty() || root.back() != '/' ? root + "/" : root;
    const std::string etc = base + "etc/";
    // A file with neither ID nor NAME counts as absent, so the next source is tried.
    for (const std::string& path : {etc + "os-release", base + "usr/lib/os-release"}) {
        auto fields = read_assignments(path);
        if (fields.count("ID") || fields.count("NAME"))
            return from_id(fields["ID"], fields["NAME"], fields["VERSION_ID"]);
    }
    auto lsb = read_assignments(etc + "lsb-release");
    if (lsb.count("DISTRIB_ID"))
        return from_id(lsb["DISTRIB_ID"], lsb["DISTRIB_ID"], lsb["DISTRIB_RELEASE"]);
    for (const char* file : {"redhat-release", "centos-release", "fedora-release"})
        if (auto os = from_release_line(first_line(etc + file)))
            return *os;
    auto suse = read_assignments(etc + "SuSE-release");
    // VERSION 11 with PATCHLEVEL 4 gives "11.4", which becomes "11.4.0".
    if (suse.count("VERSION")) {
        std::string version = suse["VERSION"];
        if (suse.count("PATCHLEVEL"))
            version += "." + suse["PATCHLEVEL"];
        return {"SUSE Linux Enterprise Server", "", version_text(version)};
    }
    const std::string debian = first_line(etc + "debian_version");
    if (!debian.empty())
        return {"Debian", "", version_text(debian)};
    return {"Unknown", "", "Unknown"};
}

} // namespace

// uname is called only when the caller gave no machine; a failed call leaves arch empty, which
// gives "unknown bitness".
OsIdentity detect_operating_system(const std::string& root, const std::string& machine)
{
    OsIdentity os = detect_distribution(root);
    std::string arch = machine;
    if (arch.empty()) {
        struct utsname u {
        };
        if (::uname(&u) == 0)
            arch = u.machine;
    }
    os.bitness = bitness_of(arch);
    return os;
}
