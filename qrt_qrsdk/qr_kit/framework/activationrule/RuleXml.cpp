#include "RuleXml.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <new>

namespace RuleXml {

DocPtr Parse(std::string_view text)
{
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
    if (text.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    // No XML_PARSE_NOENT / DTDLOAD: entities are never expanded from outside,
    // and libxml2's own amplification checks guard the internal ones.
    constexpr int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    return DocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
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

namespace {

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
    xmlOutputBuffer* buffer = xmlOutputBufferCreateIO(append_to_string, nullptr, &out, nullptr);
    if (!buffer)
        return false;
    xmlNodeDumpOutput(buffer, doc, node, 0, 0, nullptr);
    return xmlOutputBufferClose(buffer) >= 0;
}

} // namespace RuleXml
