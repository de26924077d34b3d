#pragma once
// Fixtures shared by the activation rule tests: a fresh working folder per
// test, document builders and a fork helper for process-wide state.
#include <fstream>
#include <iterator>
#include <string>

#include "current_directory.h"
#include "in_child.h"

namespace ruletest
{

inline void write_text(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A UTF-16LE file with byte-order mark holding the Latin-1 text latin1.
inline void write_utf16(const std::string& path, const std::string& latin1)
{
    std::string bytes = "\xFF\xFE";
    for (char c : latin1) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    write_text(path, bytes);
}

// A package description carrying rules (already an ActivationRules element, or empty for none).
inline std::string package_xml(const std::string& activationRules)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SoftwareComponent schemaVersion=\"1.0\">\n"
           "  <Name><Display lang=\"en\"><![CDATA[Demo]]></Display></Name>\n" +
           activationRules + "\n</SoftwareComponent>\n";
}

// A validation document around the given Device elements.
inline std::string validation_xml(const std::string& devices)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SVMValidation lang=\"en\">" + devices +
           "<TargetCompareState>1</TargetCompareState></SVMValidation>\n";
}

// A non-PCI device of validation.xml with installed version and, when non-empty, package version.
inline std::string component_device(const std::string& componentID, const std::string& type, const std::string& version,
                                    const std::string& packageVersion = "")
{
    std::string text = "<Device display=\"d\" componentID=\"" + componentID +
                       "\"><Application display=\"a\" "
                       "componentType=\"" +
                       type + "\" version=\"" + version + "\">";
    if (!packageVersion.empty())
        text += "<Package version=\"" + packageVersion + "\"/>";
    return text + "</Application></Device>";
}

using testsupport::in_child;

} // namespace ruletest
