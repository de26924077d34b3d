#pragma once
// The few libxml2 tree operations the rule engine needs, with ownership and
// the parser options fixed in one place.
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <memory>
#include <string>
#include <string_view>

namespace RuleXml
{

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct ReaderFree {
    void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderFree>;

// Both readers below use the same options: no network, no entity substitution
// and no external DTD (entities are never loaded from outside; libxml2's own
// amplification checks guard internal ones), no error output.

// Parses text from memory into a tree. Null when the text is not well formed
// (or nests deeper than libxml2's limit of 256).
DocPtr Parse(std::string_view text);
// A forward-only reader over text, for documents too large to want a whole tree.
ReaderPtr OpenReader(std::string_view text);

// Some libxml2 failures (unknown or broken encodings, I/O) bypass the
// parser's NOERROR option and print through the process-wide generic error
// handler. Documents come from packages: this silences it for a scope and
// gives the previous handler back afterwards.
class QuietGenericErrors
{
  public:
    QuietGenericErrors();
    ~QuietGenericErrors();
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

  private:
    xmlGenericErrorFunc handler_;
    void* context_;
};

// True when node is an element whose name is name.
bool IsElement(const xmlNode* node, const char* name);
// The node's attribute name; empty when missing (or node is null).
std::string Attribute(const xmlNode* node, const char* name);
// The first child element of node named name, or null.
const xmlNode* FirstChildElement(const xmlNode* node, const char* name);
// Appends the node, serialised back to XML text, to out; false on failure.
bool Serialize(xmlDoc* doc, xmlNode* node, std::string& out);

} // namespace RuleXml
