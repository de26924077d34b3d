#include "mkpackage/check_scan.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "qr_context_evaluator/document_reader/value_conversions.h"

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

std::string missing_or(const std::string& err)
{
    return err == std::strerror(ENOENT) ? "is missing" : "cannot be read: " + err;
}

const std::map<std::string, Rule>& hex_ids()
{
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

bool is_hex_id(std::string_view text)
{
    if (text.substr(0, 2) == "0x")
        text.remove_prefix(2);
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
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
        return parse_strict_flag(value) ? "" : v + " is not \"true\" or \"false\"";
    case Rule::U64:
        return parse_u64(value) ? "" : v + " is not a decimal number";
    case Rule::U32:
        return parse_u32(value) ? "" : v + " is not a decimal number below 2^32";
    case Rule::HexId:
        return is_hex_id(value) ? "" : v + " is not a hexadecimal identity (the framework would read 0x0000)";
    case Rule::Text:
        break;
    }
    return "";
}

std::string field_of(const std::string& element_path, std::string_view attribute)
{
    std::string f = element_path.empty() ? element_path : element_path.substr(1);
    if (!attribute.empty())
        f.append("@").append(attribute);
    return f;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace doc_checks
