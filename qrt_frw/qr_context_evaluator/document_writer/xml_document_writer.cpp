/*
 * Builds the document in a libxml2 memory buffer through an xmlTextWriter, then at finish copies
 * the buffer out and, when open_file succeeded earlier, writes those bytes to the file. Impl owns
 * the buffer, the writer and the file. Every write call does nothing once finish has run or when
 * the buffer or writer could not be created. Names and texts are escaped by util/xml_escape.h
 * before libxml2 sees them.
 */
#include "qr_context_evaluator/document_writer/xml_document_writer.h"

#include <fcntl.h>
#include <libxml/xmlwriter.h>

#include <cerrno>
#include <cstring>

#include "util/file_io.h"
#include "util/unique_fd.h"
#include "util/xml_escape.h"

namespace
{

const xmlChar* xml_string(const std::string& text)
{
    // The pointer stays valid only while `text` is alive and unchanged; the Impl strings passed
    // here are overwritten by the next call.
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

} // namespace

struct XmlDocumentWriter::Impl {
    xmlBufferPtr buffer = nullptr;
    xmlTextWriterPtr writer = nullptr;
    util::UniqueFd file;
    bool finished = false;
    std::string name; // the last texts handed to libxml2
    std::string value;

    // The writer is freed before the buffer it writes into.
    ~Impl()
    {
        if (writer)
            xmlFreeTextWriter(writer);
        if (buffer)
            xmlBufferFree(buffer);
    }
};

// If xmlBufferCreate or xmlNewTextWriterMemory fails, writer stays null, so every later write is
// skipped and finish returns what the buffer holds, or nothing.
XmlDocumentWriter::XmlDocumentWriter() : impl_(std::make_unique<Impl>())
{
    impl_->buffer = xmlBufferCreate();
    if (impl_->buffer) {
        // Grow by doubling: the default exact growth copies the document once per write.
        xmlBufferSetAllocationScheme(impl_->buffer, XML_BUFFER_ALLOC_DOUBLEIT);
        // The second argument 0 means no compression.
        impl_->writer = xmlNewTextWriterMemory(impl_->buffer, 0);
    }
    if (impl_->writer) {
        xmlTextWriterSetIndent(impl_->writer, 1);
        xmlTextWriterSetIndentString(impl_->writer, reinterpret_cast<const xmlChar*>("  "));
        // The declaration is written here, so it leads the bytes even when no element follows.
        xmlTextWriterStartDocument(impl_->writer, "1.0", "UTF-8", nullptr);
    }
}

XmlDocumentWriter::~XmlDocumentWriter() = default;

bool XmlDocumentWriter::open_file(const std::string& path, std::string* err)
{
    std::string error;
    // AT_FDCWD resolves a relative path against the current directory; the error text reaches the
    // caller only when err is not null.
    impl_->file = util::create_file_at(AT_FDCWD, path, 0666, &error);
    if (!impl_->file && err)
        *err = error;
    return static_cast<bool>(impl_->file);
}

void XmlDocumentWriter::start_element(std::string_view name)
{
    if (impl_->writer && !impl_->finished)
        xmlTextWriterStartElement(impl_->writer, xml_string(impl_->name = util::xml_chars(name)));
}

void XmlDocumentWriter::attribute(std::string_view name, std::string_view value)
{
    if (impl_->writer && !impl_->finished) {
        // Escaped here, written as it is: libxml2 adds the quotes only.
        xmlTextWriterStartAttribute(impl_->writer, xml_string(impl_->name = util::xml_chars(name)));
        // Raw, because the value is already escaped: letting libxml2 escape it again would turn
        // "&amp;" into "&amp;amp;".
        xmlTextWriterWriteRaw(impl_->writer, xml_string(impl_->value = util::xml_attribute_text(value)));
        xmlTextWriterEndAttribute(impl_->writer);
    }
}

void XmlDocumentWriter::text(std::string_view text)
{
    if (impl_->writer && !impl_->finished && !text.empty())
        xmlTextWriterWriteRaw(impl_->writer, xml_string(impl_->value = util::xml_element_text(text)));
}

void XmlDocumentWriter::end_element()
{
    if (impl_->writer && !impl_->finished)
        xmlTextWriterEndElement(impl_->writer);
}

std::string XmlDocumentWriter::finish(bool* written)
{
    if (impl_->writer && !impl_->finished) {
        // The finished flag makes a second finish skip this block and return the same bytes again.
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
        // Closing the file here means a second finish writes nothing and reports true.
        impl_->file = util::UniqueFd();
    }
    if (written)
        *written = ok;
    return bytes;
}
