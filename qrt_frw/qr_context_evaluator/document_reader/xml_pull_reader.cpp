#include "document_reader/xml_pull_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <string>

#include "logger.h"

namespace {

// NONET: never touch the network. No NOENT (entity substitution), DTDLOAD,
// DTDATTR, DTDVALID or XINCLUDE, so external entities and DTDs are never read,
// and no HUGE, so libxml2 keeps its limits on depth, name and text length and
// on entity amplification. IGNORE_ENC: the text handed in is always UTF-8,
// even when the declaration says UTF-16 (package.xml is converted first).
constexpr int kParserOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;

std::string_view view(const xmlChar* s)
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

} // namespace

struct XmlPullReader::Impl {
    xmlTextReaderPtr reader = nullptr;
    std::string first_error; // the first error libxml2 reported, "" if none

    static void on_error(void* arg, xmlErrorPtr err)
    {
        auto* self = static_cast<Impl*>(arg);
        if (err == nullptr || err->level < XML_ERR_ERROR || !self->first_error.empty())
            return;
        std::string msg = err->message ? err->message : "XML reader error";
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' '))
            msg.pop_back();
        if (err->line > 0)
            msg += " (line " + std::to_string(err->line) + ")";
        self->first_error = std::move(msg);
    }

    ~Impl()
    {
        if (reader)
            xmlFreeTextReader(reader);
    }
};

XmlPullReader::XmlPullReader(std::string_view text) : impl_(std::make_unique<Impl>())
{
    xmlInitParser();
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        error_ = "document too large";
        finished_ = true;
        last_ = Event::Error;
        return;
    }
    impl_->reader =
        xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kParserOptions);
    if (impl_->reader == nullptr) {
        error_ = "cannot create the XML reader";
        finished_ = true;
        last_ = Event::Error;
        return;
    }
    // Collects errors instead of letting libxml2 print them on stderr.
    xmlTextReaderSetStructuredErrorHandler(impl_->reader, &Impl::on_error, impl_.get());
}

XmlPullReader::~XmlPullReader() = default;

void XmlPullReader::trim_path(std::string_view ended)
{
    // Drop the ended name from the end of the path (as long as the path ends
    // with it), then every trailing "/".
    while (!ended.empty() && path_.size() >= ended.size() &&
           std::string_view(path_).substr(path_.size() - ended.size()) == ended)
        path_.resize(path_.size() - ended.size());
    while (!path_.empty() && path_.back() == '/')
        path_.pop_back();
}

std::string_view XmlPullReader::parent_name() const
{
    size_t slash = path_.rfind('/');
    return slash == std::string::npos ? std::string_view(path_) : std::string_view(path_).substr(slash + 1);
}

XmlPullReader::Event XmlPullReader::next()
{
    if (finished_)
        return last_;
    value_ = {};
    if (pending_end_) {
        pending_end_ = false;
        trim_path(name_);
        return last_ = Event::EndElement;
    }
    int rc = xmlTextReaderRead(impl_->reader);
    if (rc != 1) {
        finished_ = true;
        name_ = {};
        if (rc == 0 && impl_->first_error.empty())
            return last_ = Event::EndOfDocument;
        error_ = impl_->first_error.empty() ? std::string("malformed XML document") : impl_->first_error;
        return last_ = Event::Error;
    }
    xmlTextReaderPtr r = impl_->reader;
    switch (xmlTextReaderNodeType(r)) {
    case XML_READER_TYPE_ELEMENT:
        name_ = view(xmlTextReaderConstLocalName(r));
        path_ += '/';
        path_ += name_;
        pending_end_ = xmlTextReaderIsEmptyElement(r) == 1;
        return last_ = Event::StartElement;
    case XML_READER_TYPE_END_ELEMENT:
        name_ = view(xmlTextReaderConstLocalName(r));
        trim_path(name_);
        return last_ = Event::EndElement;
    case XML_READER_TYPE_TEXT:
        value_ = view(xmlTextReaderConstValue(r));
        return last_ = Event::Text;
    case XML_READER_TYPE_CDATA:
        value_ = view(xmlTextReaderConstValue(r));
        return last_ = Event::CData;
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        value_ = view(xmlTextReaderConstValue(r));
        return last_ = Event::Whitespace;
    default:
        return last_ = Event::Other;
    }
}

bool XmlPullReader::next_attribute(std::string_view* name, std::string_view* value)
{
    if (last_ != Event::StartElement || impl_->reader == nullptr)
        return false;
    if (xmlTextReaderMoveToNextAttribute(impl_->reader) != 1)
        return false;
    *name = view(xmlTextReaderConstName(impl_->reader));
    *value = view(xmlTextReaderConstValue(impl_->reader));
    return true;
}

void log_unlisted_attribute(std::string_view name)
{
    std::string msg = "default() ";
    msg += name;
    write_log(msg, LogTarget::Debug);
}
