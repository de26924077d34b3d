/*
 * Wraps libxml2 parsing, attribute lookup and serialisation so that every caller gets the same
 * options and owning pointers. The parser is initialised once before first use, and generic error
 * output is silenced while parsing and serialising.
 */
#include "activationrule/RuleXml.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <new>

namespace RuleXml
{

namespace
{

void ignore_generic_error(void*, const char*, ...) {}

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void init_parser_once()
{
    // A function-local static runs xmlInitParser exactly once, even when first calls happen
    // concurrently, as C++11 static initialisation guarantees.
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
}

} // namespace

QuietGenericErrors::QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext)
{
    xmlSetGenericErrorFunc(nullptr, ignore_generic_error);
}

QuietGenericErrors::~QuietGenericErrors()
{
    xmlSetGenericErrorFunc(context_, handler_);
}

DocPtr Parse(std::string_view text)
{
    init_parser_once();
    // libxml2 takes the length as an int, so text longer than INT_MAX yields null instead of a
    // wrapped length.
    if (text.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    QuietGenericErrors quiet;
    return DocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions));
}

ReaderPtr OpenReader(std::string_view text)
{
    init_parser_once();
    if (text.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    return ReaderPtr(xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions));
}

bool IsElement(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && node->name &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

std::string Attribute(const xmlNode* node, const char* name)
{
    if (!node)
        return {};
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value)
        return {};
    std::string out;
    try {
        // The copy can throw std::bad_alloc; the string from libxml2 is freed on that path too
        // before rethrowing.
        out = reinterpret_cast<const char*>(value);
    } catch (...) {
        xmlFree(value);
        throw;
    }
    xmlFree(value);
    return out;
}

const xmlNode* FirstChildElement(const xmlNode* node, const char* name)
{
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next)
        if (IsElement(child, name))
            return child;
    return nullptr;
}

namespace
{

// Write callback for the output buffer. The context is the caller's out string, so serialised text
// is appended after whatever it already holds.
int append_to_string(void* context, const char* buffer, int length)
{
    try {
        static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(length));
        return length;
    } catch (...) {
        return -1; // nothing may unwind through libxml2
    }
}

} // namespace

bool Serialize(xmlDoc* doc, xmlNode* node, std::string& out)
{
    QuietGenericErrors quiet;
    xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(append_to_string, nullptr, &out, nullptr);
    if (!buffer)
        return false;
    // Level 0 and format 0 write the node without added indentation; the encoding argument is
    // null.
    xmlNodeDumpOutput(buffer, doc, node, 0, 0, nullptr);
    // Closing flushes any remaining text into out; a negative result means a write failed.
    return xmlOutputBufferClose(buffer) >= 0;
}

} // namespace RuleXml
