// One rule for every XML document the program writes: the same bytes come
// back from each, markup characters as themselves, what XML 1.0 cannot carry
// (invalid UTF-8, control characters other than tab, line feed and carriage
// return, U+FFFE/U+FFFF) as U+FFFD, and each document stays well-formed.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <string>

#include "current_directory.h"
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_action_invoker/qr_validation_module/validate_package.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_details.h"
#include "qr_platform.h"
#include "smbios_test_support.h"
#include "util/xml_escape.h"

namespace
{

using namespace smbiosgen;

const std::string kFffd = "\xEF\xBF\xBD";

struct Case {
    const char* name;
    std::string in;
    std::string attribute; // what a reader gets back from an attribute value
    std::string text;      // ... and from character data
};

const Case kCases[] = {
    {"ordinary text", "Server 740 (A) \xC3\xA9t\xC3\xA9 1.2.3", "Server 740 (A) \xC3\xA9t\xC3\xA9 1.2.3",
     "Server 740 (A) \xC3\xA9t\xC3\xA9 1.2.3"},
    {"markup characters", "a&b<c>d\"e'f", "a&b<c>d\"e'f", "a&b<c>d\"e'f"},
    {"line breaks and tab", "a\nb\rc\td", "a\nb\rc\td", "a\nb\rc\td"},
    {"control characters",
     "a\x01"
     "b\x1F"
     "c\x7F",
     "a" + kFffd + "b" + kFffd + "c\x7F", "a" + kFffd + "b" + kFffd + "c\x7F"},
    {"invalid UTF-8",
     "a\xFF"
     "b\xC3",
     "a" + kFffd + "b" + kFffd, "a" + kFffd + "b" + kFffd},
    {"overlong form and surrogate", "\xC0\xAF-\xED\xA0\x80", kFffd + kFffd + "-" + kFffd + kFffd + kFffd,
     kFffd + kFffd + "-" + kFffd + kFffd + kFffd},
    {"noncharacters U+FFFE and U+FFFF", "x\xEF\xBF\xBEy\xEF\xBF\xBF", "x" + kFffd + "y" + kFffd,
     "x" + kFffd + "y" + kFffd},
};

// Where the text lands in a document: an attribute of the first element of
// that name, or its character data when attribute is empty.
struct Place {
    const char* element;
    const char* attribute;
};

// The document's bytes and where to find the text in them.
struct Written {
    std::string document;
    Place place;
    std::string prefix{}, suffix{}; // what the document puts around the text
};

xmlNode* find_element(xmlNode* node, const char* name)
{
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0)
            return node;
        if (xmlNode* inner = find_element(node->children, name))
            return inner;
    }
    return nullptr;
}

// The text found, or why the document cannot give it.
std::string read_back(const Written& w)
{
    xmlDoc* doc = xmlReadMemory(w.document.data(), static_cast<int>(w.document.size()), "doc.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return "<not well-formed>";
    std::string value = "<no " + std::string(w.place.element) + ">";
    if (xmlNode* node = find_element(xmlDocGetRootElement(doc), w.place.element)) {
        xmlChar* found = *w.place.attribute ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(w.place.attribute))
                                            : xmlNodeGetContent(node);
        value = found ? reinterpret_cast<const char*>(found) : "<no value>";
        xmlFree(found);
    }
    xmlFreeDoc(doc);
    return value;
}

std::string slurp(const char* path)
{
    return qrtest::slurp(path);
}

struct Document {
    const char* name;
    std::function<Written(const std::string&)> write;
};

const Document kDocuments[] = {
    {"sp_inv.xml System entry",
     [](const std::string& in) {
         return Written{"<SVMInventory>" + system_fragment(in) + "</SVMInventory>", {"System", "systemID"}};
     }},
    {"sp_inv.xml OperatingSystem entry",
     [](const std::string& in) {
         return Written{"<SVMInventory>" + operating_system_fragment(in, "64-bit", "12") + "</SVMInventory>",
                        {"OperatingSystem", "osVendor"}};
     }},
    {"sp_inv.xml BIOS entry",
     [](const std::string& in) {
         return Written{"<SVMInventory>" + bios_fragment(in) + "</SVMInventory>", {"Application", "version"}};
     }},
    {"Output.xml written in the plugin's stead",
     [](const std::string& in) {
         return Written{fallback_result_document("SVMExecution", true, in), {"Message", ""}, "\"", "\""};
     }},
    {"validation.xml",
     [](const std::string& in) {
         qrtest::TempDir dir;
         testsupport::CurrentDirectory cwd(dir.path());
         ValidationState state;
         state.smbios.product_name = in;
         state.system_valid = false;
         write_validation_xml(state);
         return Written{slurp("validation.xml"),
                        {"Message", ""},
                        "This Update Package is not compatible with your system.\n\nYour system: "};
     }},
    {"smbios_inv.xml",
     [](const std::string& in) {
         qrtest::TempDir dir;
         SMBIOSSources s = smbiostest::sources_in(dir);
         const Bytes table = concat({bios_information("Vendor", in), end_of_table()});
         smbiostest::write_bytes(s.entryPointPath, entry_point_3(static_cast<uint32_t>(table.size()), 0x7FFF0000));
         smbiostest::write_bytes(s.tablePath, table);
         smbiostest::ScopedSources sources(s);
         testsupport::CurrentDirectory cwd(dir.path());
         CreateSMBIOSInventoryFile();
         return Written{slurp("smbios_inv.xml"), {"SMBIOSInventory", "BiosVersion"}};
     }},
    {"package text with the brand's names",
     [](const std::string& in) {
         std::string text = "<SoftwareComponent vendor=\"Vorn, Inc.\"/>";
         SEBrandInfo info;
         info.manufacturer_name = "Maker";
         info.legal_name = in;
         apply_brand_vocabulary(text, info);
         return Written{text, {"SoftwareComponent", "vendor"}};
     }},
};

TEST(XmlEscape, EveryDocumentCarriesTheSameReplacement)
{
    for (const Document& d : kDocuments)
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(d.name) + ": " + c.name);
            const Written w = d.write(c.in);
            const std::string& expected = *w.place.attribute ? c.attribute : c.text;
            EXPECT_EQ(read_back(w), w.prefix + expected + w.suffix) << w.document;
        }
}

// The references the brand substitution has always written (and tools
// comparing package texts rely on); ordinary text as it is.
TEST(XmlEscape, AttributeAndElementReferences)
{
    EXPECT_EQ(util::xml_attribute_text("a\nb\rc\"d&e'f<g>h"), "a&#xA;b&#xD;c&quot;d&amp;e&apos;f&lt;g&gt;h");
    // A reader would turn a tab in an attribute value into a blank.
    EXPECT_EQ(util::xml_attribute_text("Plain \xC3\xA9t\xC3\xA9 \t"), "Plain \xC3\xA9t\xC3\xA9 &#x9;");
    EXPECT_EQ(util::xml_element_text("a\nb\rc\"d&e'f<g>h"), "a\nb&#xD;c&quot;d&amp;e'f&lt;g&gt;h");
    EXPECT_EQ(util::xml_chars("a<\x01>"), "a<" + kFffd + ">");
    EXPECT_EQ(util::xml_attribute_text(""), "");
}

} // namespace
