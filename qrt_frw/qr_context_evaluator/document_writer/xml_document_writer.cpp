#include "qr_context_evaluator/document_writer/xml_document_writer.h"

#include <fcntl.h>
#include <libxml/xmlwriter.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/file_io.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace
{

// Length of the valid XML character that starts at p[0], or 0 if there is none.
size_t xml_char_length(const unsigned char* p, size_t n)
{
    uint32_t cp = 0;
    const size_t len = util::utf8_sequence_length(p, n, &cp);
    const bool allowed = cp >= 0x20 ? (cp != 0xFFFE && cp != 0xFFFF) : (cp == '\t' || cp == '\n' || cp == '\r');
    return allowed ? len : 0;
}

// `in` as a NUL-terminated text of valid XML characters, in `out`.
const xmlChar* xml_safe(std::string& out, std::string_view in)
{
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    while (i < in.size()) {
        size_t len = xml_char_length(p + i, in.size() - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(in.data() + i, len);
            i += len;
        }
    }
    return reinterpret_cast<const xmlChar*>(out.c_str());
}

} // namespace

struct XmlDocumentWriter::Impl {
    xmlBufferPtr buffer = nullptr;
    xmlTextWriterPtr writer = nullptr;
    util::UniqueFd file;
    bool finished = false;
    std::string name; // reused for the texts handed to libxml2
    std::string value;

    ~Impl()
    {
        if (writer)
            xmlFreeTextWriter(writer);
        if (buffer)
            xmlBufferFree(buffer);
    }
};

XmlDocumentWriter::XmlDocumentWriter() : impl_(std::make_unique<Impl>())
{
    impl_->buffer = xmlBufferCreate();
    if (impl_->buffer) {
        // Grow by doubling: the default exact growth copies the document once per write.
        xmlBufferSetAllocationScheme(impl_->buffer, XML_BUFFER_ALLOC_DOUBLEIT);
        impl_->writer = xmlNewTextWriterMemory(impl_->buffer, 0);
    }
    if (impl_->writer) {
        xmlTextWriterSetIndent(impl_->writer, 1);
        xmlTextWriterSetIndentString(impl_->writer, reinterpret_cast<const xmlChar*>("  "));
        xmlTextWriterStartDocument(impl_->writer, "1.0", "UTF-8", nullptr);
    }
}

XmlDocumentWriter::~XmlDocumentWriter() = default;

bool XmlDocumentWriter::open_file(const std::string& path, std::string* err)
{
    std::string error;
    impl_->file = util::create_file_at(AT_FDCWD, path, 0666, &error);
    if (!impl_->file && err)
        *err = error;
    return static_cast<bool>(impl_->file);
}

void XmlDocumentWriter::start_element(std::string_view name)
{
    if (impl_->writer && !impl_->finished)
        xmlTextWriterStartElement(impl_->writer, xml_safe(impl_->name, name));
}

void XmlDocumentWriter::attribute(std::string_view name, std::string_view value)
{
    if (impl_->writer && !impl_->finished)
        xmlTextWriterWriteAttribute(impl_->writer, xml_safe(impl_->name, name), xml_safe(impl_->value, value));
}

void XmlDocumentWriter::text(std::string_view text)
{
    if (impl_->writer && !impl_->finished && !text.empty())
        xmlTextWriterWriteString(impl_->writer, xml_safe(impl_->value, text));
}

void XmlDocumentWriter::end_element()
{
    if (impl_->writer && !impl_->finished)
        xmlTextWriterEndElement(impl_->writer);
}

std::string XmlDocumentWriter::finish(bool* written)
{
    if (impl_->writer && !impl_->finished) {
        xmlTextWriterEndDocument(impl_->writer); // ends the open elements too
        xmlTextWriterFlush(impl_->writer);
        impl_->finished = true;
    }
    std::string bytes;
    if (impl_->buffer)
        bytes.assign(reinterpret_cast<const char*>(xmlBufferContent(impl_->buffer)),
                     static_cast<size_t>(xmlBufferLength(impl_->buffer)));
    bool ok = true;
    if (impl_->file) {
        ok = util::write_all(impl_->file.get(), bytes);
        impl_->file = util::UniqueFd();
    }
    if (written)
        *written = ok;
    return bytes;
}
