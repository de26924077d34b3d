#include "qr_context_evaluator/document_reader/xml_pull_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "qr_logger/logger.h"

namespace
{

// NONET: never touch the network. No NOENT (entity substitution), DTDLOAD,
// DTDATTR, DTDVALID or XINCLUDE, so external entities and DTDs are never read,
// and no HUGE, so libxml2 keeps its limits on depth, name and text length and
// on entity amplification. IGNORE_ENC: the text handed in is always UTF-8,
// even when the declaration says UTF-16 (package.xml is converted first).
constexpr int kParserOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;

void ignore_structured(void*, xmlErrorPtr) {}
void ignore_generic(void*, const char*, ...) {}

// While it lives, errors libxml2 reports without a parser context of ours
// (for example an encoding guess on the first bytes while a reader is being
// set up) are dropped instead of printed on stderr. The handlers are
// per-thread in libxml2 and are restored afterwards, so readers must end in
// the reverse order of their creation (as scoped objects do).
class QuietLibxml
{
  public:
    QuietLibxml()
        : structured_(xmlStructuredError), structured_ctx_(xmlStructuredErrorContext), generic_(xmlGenericError),
          generic_ctx_(xmlGenericErrorContext)
    {
        xmlSetStructuredErrorFunc(nullptr, &ignore_structured);
        xmlSetGenericErrorFunc(nullptr, &ignore_generic);
    }
    ~QuietLibxml()
    {
        xmlSetStructuredErrorFunc(structured_ctx_, structured_);
        xmlSetGenericErrorFunc(generic_ctx_, generic_);
    }
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;

  private:
    xmlStructuredErrorFunc structured_;
    void* structured_ctx_;
    xmlGenericErrorFunc generic_;
    void* generic_ctx_;
};

std::string_view view(const xmlChar* s)
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

} // namespace

struct XmlPullReader::Impl {
    enum class Stage { Fast, Exact, Truncated };

    QuietLibxml quiet; // first member: outlives every libxml2 object below
    std::string_view text;
    xmlTextReaderPtr reader = nullptr;
    Stage stage = Stage::Fast;
    std::string first_error; // the first error libxml2 reported, "" if none
    int first_error_code = 0;
    int first_error_depth = -1; // elements still open at the first error (-1: unknown)
    int first_error_line = 0;
    int first_error_column = 0;
    size_t reads = 0;           // nodes delivered so far
    size_t fed = 0;             // bytes handed to the exact reader
    size_t free_run = 0;        // ... of which the first ones may be handed in blocks
    size_t fed_at_error = 0;    // ... when it reported the first error
    std::string trailing_error; // error of the content cut off after the root

    ~Impl() { close(); }

    void close()
    {
        if (reader)
            xmlFreeTextReader(reader);
        reader = nullptr;
    }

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
        self->first_error_code = err->code;
        self->first_error_depth =
            err->domain == XML_FROM_PARSER && err->ctxt ? static_cast<xmlParserCtxtPtr>(err->ctxt)->nameNr : -1;
        self->first_error_line = err->line;
        self->first_error_column = err->int2;
        self->fed_at_error = self->fed;
    }

    // Hands the exact reader one byte per call, so that libxml2 never parses
    // ahead of the node being delivered; text well before the error cannot
    // fail and goes in blocks.
    static int feed_one_byte(void* arg, char* buffer, int len)
    {
        auto* self = static_cast<Impl*>(arg);
        if (len <= 0 || self->fed >= self->text.size())
            return 0;
        size_t n = 1;
        if (self->fed < self->free_run)
            n = std::min(static_cast<size_t>(len), self->free_run - self->fed);
        std::memcpy(buffer, self->text.data() + self->fed, n);
        self->fed += n;
        return static_cast<int>(n);
    }

    // A byte offset safely before the position of the first error: its line
    // start plus its column (libxml2 counts characters, never more than
    // bytes), less a margin for what the parser looks at around it.
    size_t before_first_error() const
    {
        size_t offset = 0;
        for (int line = 1; line < first_error_line && offset < text.size(); ++line) {
            size_t nl = text.find('\n', offset);
            if (nl == std::string_view::npos)
                return 0;
            offset = nl + 1;
        }
        if (first_error_column > 1)
            offset += static_cast<size_t>(first_error_column - 1);
        constexpr size_t kMargin = 256;
        return offset > kMargin ? std::min(offset - kMargin, text.size()) : 0;
    }

    static int close_feed(void*) { return 0; }

    static xmlTextReaderPtr memory_reader(std::string_view t)
    {
        return xmlReaderForMemory(t.data(), static_cast<int>(t.size()), nullptr, "UTF-8", kParserOptions);
    }

    // Takes over a new reader and moves it past the nodes already delivered.
    bool open(xmlTextReaderPtr r, size_t skip)
    {
        close();
        reader = r;
        first_error.clear();
        first_error_code = 0;
        if (reader == nullptr)
            return false;
        // Errors are collected instead of being printed on stderr.
        xmlTextReaderSetStructuredErrorHandler(reader, &Impl::on_error, this);
        for (size_t i = 0; i < skip; ++i)
            if (xmlTextReaderRead(reader) != 1)
                return false;
        return true;
    }

    static void ignore_error(void*, xmlErrorPtr) {}

    static bool well_formed(std::string_view t)
    {
        xmlTextReaderPtr r = memory_reader(t);
        if (r == nullptr)
            return false;
        xmlTextReaderSetStructuredErrorHandler(r, &Impl::ignore_error, nullptr);
        int rc;
        while ((rc = xmlTextReaderRead(r)) == 1) {
        }
        xmlFreeTextReader(r);
        return rc == 0;
    }

    // The fast reader parses its input in blocks of several hundred bytes and
    // fails as soon as a block holds an error, dropping the nodes of that
    // block it has not delivered yet. A malformed document is therefore read
    // again through the one-byte feed, skipping the nodes already delivered,
    // so that every node before the error is still seen.
    bool reopen_exact(size_t blocks_until)
    {
        stage = Stage::Exact;
        fed = 0;
        free_run = blocks_until;
        return open(xmlReaderForIO(&Impl::feed_one_byte, &Impl::close_feed, this, nullptr, "UTF-8", kParserOptions),
                    reads);
    }

    // Content after the root element makes even the exact reader fail before
    // it reports the end of the root (or a self-closing root at all). The
    // document is then cut where that content starts, found within the few
    // bytes libxml2 looks ahead there, and read to its end; the error is
    // reported after that.
    bool reopen_truncated()
    {
        stage = Stage::Truncated;
        trailing_error = first_error;
        size_t end = fed_at_error;
        for (size_t back = 1; back <= 4 && back <= end; ++back) {
            std::string_view cut = text.substr(0, end - back);
            if (well_formed(cut)) {
                text = cut;
                return open(memory_reader(text), reads);
            }
        }
        return false;
    }

    // xmlTextReaderRead with the retries above: 1 node, 0 end, -1 error.
    int read()
    {
        int rc = xmlTextReaderRead(reader);
        if (rc < 0 && stage == Stage::Fast) {
            size_t safe = before_first_error();
            // Should the estimate ever be wrong, the whole text goes byte by byte.
            bool reopened = reopen_exact(safe) || (safe > 0 && reopen_exact(0));
            rc = reopened ? xmlTextReaderRead(reader) : -1;
        }
        if (rc < 0 && stage == Stage::Exact && first_error_code == XML_ERR_DOCUMENT_END) {
            std::string error = first_error;
            const int depth = first_error_depth;
            if (reopen_truncated()) {
                rc = xmlTextReaderRead(reader);
            } else {
                first_error = error;
                first_error_code = XML_ERR_DOCUMENT_END;
                first_error_depth = depth;
            }
        }
        if (rc == 0 && stage == Stage::Truncated) {
            first_error = trailing_error;
            first_error_code = XML_ERR_DOCUMENT_END;
            first_error_depth = 0; // the root ended before the content that follows it
            rc = -1;
        }
        if (rc == 1)
            ++reads;
        return rc;
    }
};

XmlPullReader::XmlPullReader(std::string_view text) : impl_(std::make_unique<Impl>())
{
    xmlInitParser();
    impl_->text = text;
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        error_ = "document too large";
    } else if (!impl_->open(Impl::memory_reader(text), 0)) {
        error_ = "cannot create the XML reader";
    } else {
        return;
    }
    finished_ = true;
    last_ = Event::Error;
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
    // Only element events have a name; a stale one may point into a reader
    // that a reopen has freed.
    name_ = {};
    if (closing_) {
        // Content after the root element: libxml2 fails before it reports the
        // end tags it has already parsed, so they are reported from the path.
        if (!path_.empty()) {
            closing_name_ = parent_name();
            name_ = closing_name_;
            trim_path(name_);
            return last_ = Event::EndElement;
        }
        finished_ = true;
        name_ = {};
        return last_ = Event::Error;
    }
    int rc = impl_->read();
    if (rc != 1) {
        name_ = {};
        if (rc == 0 && impl_->first_error.empty()) {
            finished_ = true;
            return last_ = Event::EndOfDocument;
        }
        error_ = impl_->first_error.empty() ? std::string("malformed XML document") : impl_->first_error;
        // Only content after a root that libxml2 saw end: a document cut short
        // (elements still open) fails as it is.
        if (impl_->first_error_code == XML_ERR_DOCUMENT_END && impl_->first_error_depth == 0 && !path_.empty()) {
            closing_ = true;
            return next();
        }
        finished_ = true;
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
    if (last_ != Event::StartElement || finished_ || closing_)
        return false;
    if (xmlTextReaderMoveToNextAttribute(impl_->reader) != 1)
        return false;
    *name = view(xmlTextReaderConstName(impl_->reader));
    *value = view(xmlTextReaderConstValue(impl_->reader));
    return true;
}

size_t count_start_tags(std::string_view text, std::string_view name)
{
    std::string needle = "<";
    needle += name;
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
        size_t after = at + needle.size();
        if (after < text.size()) {
            char c = text[after];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>')
                ++count;
        }
    }
    return count;
}

void log_unlisted_attribute(std::string_view name)
{
    std::string msg = "default() ";
    msg += name;
    write_log(msg, LogTarget::Debug);
}

void log_reader_error(const XmlPullReader& reader)
{
    write_log(std::string("Error: ").append(reader.error()), LogTarget::Debug);
}
