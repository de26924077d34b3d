/*
 * Helpers shared by the package document checks. error and warning append a PackageProblem whose
 * last field marks a warning. read_folder_document loads a folder document as bytes within size
 * and file-type limits. hex_ids and os_rules return attribute rule tables built on first use.
 * value_problem turns a rule and a value into a message that is empty when the value passes.
 * field_of and upper format names for problem lines.
 */
#include "mkpackage/check_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "qr_context_evaluator/document_reader/value_conversions.h"
#include "util/unique_fd.h"

namespace doc_checks
{

void error(std::vector<PackageProblem>& out, const std::string& file, const std::string& field, const std::string& what)
{
    out.push_back({file, field, what, false});
}

void warning(std::vector<PackageProblem>& out, const std::string& file, const std::string& field,
             const std::string& what)
{
    out.push_back({file, field, what, true});
}

std::optional<std::string> read_folder_document(const std::string& folder, const std::string& file,
                                                std::vector<PackageProblem>& out)
{
    std::string path = folder + "/" + file;
    struct stat st {
    };
    // lstat examines a link itself rather than its target. ENOENT reads "is missing"; any other
    // errno reads "cannot be read: " with its text.
    if (::lstat(path.c_str(), &st) != 0) {
        error(out, file, "file",
              errno == ENOENT ? "is missing" : std::string("cannot be read: ") + std::strerror(errno));
        return std::nullopt;
    }
    // A link is followed only when its canonical target starts with the canonical folder plus "/".
    // The slash keeps "pkgX/f" from counting as inside "pkg". An outside link returns nullopt
    // without a problem.
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const std::string inside = std::filesystem::canonical(folder, ec).string() + "/";
        path = std::filesystem::canonical(path, ec).string();
        if (ec || path.compare(0, inside.size(), inside) != 0)
            return std::nullopt;
    }
    // O_NONBLOCK: opening a named pipe does not wait for a writer.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // The type is checked with fstat on the opened descriptor, so it describes what was actually
    // opened. O_NOFOLLOW refuses a path whose last component is still a link. Anything other than
    // a regular file returns nullopt silently.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // kMaxFolderDocument >> 20 is 64, so the message reads "is larger than 64 MiB".
    const std::string too_large = "is larger than " + std::to_string(kMaxFolderDocument >> 20) + " MiB";
    if (static_cast<uint64_t>(st.st_size) > kMaxFolderDocument) {
        error(out, file, "file", too_large);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error(out, file, "file", std::string("cannot be read: ") + std::strerror(errno));
            return std::nullopt;
        }
        // End of file returns the bytes read, which may be empty for an empty file.
        if (n == 0)
            return bytes;
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() + static_cast<size_t>(n) > kMaxFolderDocument) {
            error(out, file, "file", too_large);
            return std::nullopt;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
}

const std::map<std::string, Rule>& hex_ids()
{
    // Built once on first call; C++ initializes function-local statics once even across threads.
    static const std::map<std::string, Rule> rules{{"deviceID", Rule::HexId},
                                                   {"vendorID", Rule::HexId},
                                                   {"subDeviceID", Rule::HexId},
                                                   {"subVendorID", Rule::HexId}};
    return rules;
}

const std::map<std::string, Rule>& os_rules()
{
    static const std::map<std::string, Rule> rules{{"preinstallationEnvironment", Rule::StrictFlag},
                                                   {"suiteMask", Rule::U32}};
    return rules;
}

// Accepts an optional lowercase "0x" and then at least one hex digit. Only up to 16 significant
// digits are allowed, so the value fits 64 bits. For example, "0x" and "0X10" fail,
// "000000000000000000ff" passes, and 17 digits that do not start with 0 fail.
bool is_hex_id(std::string_view text)
{
    if (text.substr(0, 2) == "0x")
        text.remove_prefix(2);
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // An all-zero text has no non-zero digit and passes.
    const auto digits = text.find_first_not_of('0');
    return digits == std::string_view::npos || text.size() - digits <= 16;
}

std::string value_problem(Rule rule, std::string_view value)
{
    // Built piece by piece: GCC 12 at -O3 warns falsely on "\"" + temporary.
    std::string v = "\"";
    v.append(value).append("\"");
    switch (rule) {
    case Rule::StrictFlag:
        // Each case returns an empty string when the value passes, and otherwise the quoted value
        // with the reason.
        return parse_strict_flag(value) ? "" : v + " is not \"true\" or \"false\"";
    case Rule::U64:
        return parse_u64(value) ? "" : v + " is not a decimal number";
    case Rule::U32:
        return parse_u32(value) ? "" : v + " is not a decimal number below 2^32";
    case Rule::HexId:
        return is_hex_id(value) ? "" : v + " is not a hexadecimal identity (the framework would read 0x0000)";
    // Text has no check and falls through to the empty result.
    case Rule::Text:
        break;
    }
    return "";
}

std::string field_of(const std::string& element_path, std::string_view attribute)
{
    // Drops the leading "/" of the path, so "/A/B" gives "A/B", or "A/B@id" with the attribute
    // "id". An empty path stays empty.
    std::string f = element_path.empty() ? element_path : element_path.substr(1);
    if (!attribute.empty())
        f.append("@").append(attribute);
    return f;
}

std::string upper(std::string s)
{
    // Each byte is cast to unsigned char because toupper is undefined for negative values other
    // than EOF.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace doc_checks
