#pragma once
// The few libxml2 tree operations the rule engine needs, with ownership and
// the parser options fixed in one place.
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace RuleXml {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Parses text from memory: no network, no external entities, no error output.
// Null when the text is not well formed (or nests deeper than libxml2's limit of 256).
DocPtr Parse(std::string_view text);

// True when node is an element whose name is name.
bool IsElement(const xmlNode* node, const char* name);
// The node's attribute name; empty when missing (or node is null).
std::string Attribute(const xmlNode* node, const char* name);
// The first child element of node named name, or null.
const xmlNode* FirstChildElement(const xmlNode* node, const char* name);
// Appends the node, serialised back to XML text, to out; false on failure.
bool Serialize(xmlDoc* doc, xmlNode* node, std::string& out);

} // namespace RuleXml
