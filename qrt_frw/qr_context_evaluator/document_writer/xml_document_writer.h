#pragma once
// The writer of whole XML documents: libxml2's xmlTextWriter with the
// declaration <?xml version="1.0" encoding="UTF-8"?>, two blanks of
// indentation per level, a line feed after each line and empty elements
// closed as "<name/>". Texts are escaped by util/xml_escape.h, the escaper
// the one-line fragments and documents built as text use too; what XML 1.0
// cannot carry becomes U+FFFD, so the output is always well-formed.
#include <memory>
#include <string>
#include <string_view>

class XmlDocumentWriter
{
  public:
    // Starts the document in memory.
    XmlDocumentWriter();
    ~XmlDocumentWriter();
    XmlDocumentWriter(const XmlDocumentWriter&) = delete;
    XmlDocumentWriter& operator=(const XmlDocumentWriter&) = delete;

    // Creates or truncates `path` now (permissions 0666 before the umask), so
    // that a file that cannot be created is known before anything is built.
    // False with *err set (the operating-system error) when it cannot be.
    bool open_file(const std::string& path, std::string* err);

    void start_element(std::string_view name);
    // An attribute of the element just started.
    void attribute(std::string_view name, std::string_view value);
    // Character data of the open element; an empty text writes nothing, so the
    // element can still close as "<name/>".
    void text(std::string_view text);
    void end_element();

    // Ends every open element and the document and returns its bytes; with a
    // file open, also writes them there (false in *written on a write error).
    std::string finish(bool* written = nullptr);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
