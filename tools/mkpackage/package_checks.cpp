#include "package_checks.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <memory>
#include <set>

#include "util/file_io.h"

namespace
{

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Parses without loading anything from outside the document.
DocPtr parse(const std::string& text, const char* name, std::string* problem)
{
    xmlResetLastError();
    DocPtr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), name, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* e = xmlGetLastError();
        std::string why = e && e->message ? e->message : "parse error";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        *problem = std::string(name) + " is not well-formed XML" +
                   (e ? " (line " + std::to_string(e->line) + ": " + why + ")" : std::string());
    }
    return doc;
}

void collect_startfiles(xmlNode* node, std::set<std::string>& out)
{
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(node->name, BAD_CAST "Startfile") == 0) {
            xmlChar* text = xmlNodeGetContent(node);
            out.insert(text ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
        collect_startfiles(node->children, out);
    }
}

bool is_utf16(const std::string& text)
{
    if (text.size() < 2 || text.size() % 2 != 0)
        return false;
    const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
    return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

} // namespace

std::string check_package_folder(const std::string& folder)
{
    struct stat st {
    };
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return folder + " is not a folder";

    const auto package = util::read_file(folder + "/package.xml");
    if (!package)
        return "package.xml is missing in " + folder;
    if (!is_utf16(*package))
        return "package.xml is not UTF-16 text (it must start with a UTF-16 byte-order mark)";
    std::string problem;
    if (!parse(*package, "package.xml", &problem))
        return problem;

    const auto config = util::read_file(folder + "/PIEConfig.xml");
    if (!config)
        return "PIEConfig.xml is missing in " + folder;
    DocPtr doc = parse(*config, "PIEConfig.xml", &problem);
    if (!doc)
        return problem;
    std::set<std::string> plugins;
    collect_startfiles(xmlDocGetRootElement(doc.get()), plugins);
    plugins.erase("");
    if (plugins.empty())
        return "PIEConfig.xml names no plugin (no Startfile element with a file name)";
    for (const auto& name : plugins) {
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            return "plugin name \"" + name + "\" in PIEConfig.xml is not a plain file name";
        const std::string path = folder + "/l64/" + name;
        if (::stat(path.c_str(), &st) != 0)
            return "plugin l64/" + name + " named in PIEConfig.xml is missing";
        if (!S_ISREG(st.st_mode))
            return "plugin l64/" + name + " named in PIEConfig.xml is not a regular file";
        if ((st.st_mode & 0111) == 0)
            return "plugin l64/" + name + " named in PIEConfig.xml is not executable";
    }
    return "";
}
