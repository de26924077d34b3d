#pragma once
// What the document checks share: adding problems, the value rules of the
// framework's readers, and one pass of the framework's pull reader over a
// document that checks attributes on the way.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mkpackage/package_checks.h"
#include "qr_context_evaluator/document_reader/xml_pull_reader.h"

namespace doc_checks
{

void error(std::vector<PackageProblem>& out, const std::string& file, const std::string& field,
           const std::string& what);
void warning(std::vector<PackageProblem>& out, const std::string& file, const std::string& field,
             const std::string& what);

// A document of the package folder (package.xml, PIEConfig.xml) as bytes,
// read only when it is a regular file inside the folder (a link to one there
// is followed) of at most kMaxFolderDocument bytes: a link to /dev/zero or a
// named pipe would never end. Else nullopt with the problem added to `out`,
// or with nothing added where the folder check reports it (a link out of the
// folder, something other than a file, a file that cannot be opened).
constexpr size_t kMaxFolderDocument = 64u << 20;
std::optional<std::string> read_folder_document(const std::string& folder, const std::string& file,
                                                std::vector<PackageProblem>& out);

// The value rule the readers apply to an attribute; Text is taken as written.
enum class Rule { Text, StrictFlag, U64, U32, HexId };

// The rules of the four PCI identities, and of an OperatingSystem entry.
const std::map<std::string, Rule>& hex_ids();
const std::map<std::string, Rule>& os_rules();

// The same test normalize_hex_id makes, without its printed complaint.
bool is_hex_id(std::string_view text);

// Empty when the value passes the rule, else what is wrong with it.
std::string value_problem(Rule rule, std::string_view value);

// "A/B/C" (or "A/B/C@attribute") of the element path "/A/B/C".
std::string field_of(const std::string& element_path, std::string_view attribute = {});

std::string upper(std::string s);

// What one pass of the shared pull reader found in a document.
struct Scan {
    bool well_formed = true;
    std::string root;
    std::map<std::string, std::string> texts; // character data by element path (the last one)
};

// Walks `text` with the framework's pull reader, checks every attribute that
// `rules_for(path, name)` names, and reports a reader error as one problem.
template <typename RulesFor>
Scan scan(std::string_view text, const std::string& file, RulesFor rules_for, std::vector<PackageProblem>& out)
{
    Scan s;
    XmlPullReader reader(text);
    std::set<std::string> reported;
    for (;;) {
        const auto event = reader.next();
        if (event == XmlPullReader::Event::EndOfDocument)
            break;
        if (event == XmlPullReader::Event::Error) {
            error(out, file, "XML", "not well-formed: " + reader.error());
            s.well_formed = false;
            break;
        }
        if (event == XmlPullReader::Event::Text)
            s.texts[reader.element_path()] = std::string(reader.value());
        if (event != XmlPullReader::Event::StartElement)
            continue;
        if (s.root.empty())
            s.root = std::string(reader.name());
        const std::map<std::string, Rule>* rules = rules_for(reader.element_path(), reader.name());
        std::string_view name, value;
        while (rules && reader.next_attribute(&name, &value)) {
            auto rule = rules->find(std::string(name));
            if (rule == rules->end())
                continue;
            const std::string what = value_problem(rule->second, value);
            const std::string field = field_of(reader.element_path(), name);
            if (!what.empty() && reported.insert(field + what).second)
                error(out, file, field, what);
        }
    }
    return s;
}

} // namespace doc_checks
