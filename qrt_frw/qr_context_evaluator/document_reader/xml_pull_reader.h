#pragma once
// Forward-only XML pull reader shared by every document reader of the
// framework. It wraps libxml2's xmlTextReader with the only parser options the
// framework allows (no network, no external entities or DTD loading, no entity
// substitution, libxml2's default size and depth limits) and keeps the path of
// open elements.
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "util/prefault.h"

class XmlPullReader
{
  public:
    enum class Event {
        StartElement, // an element starts; an empty element is followed by its EndElement
        EndElement,   // an element ends
        Text,         // character data that is not whitespace only (entities already decoded)
        CData,        // a CDATA section
        Whitespace,   // whitespace-only character data
        Other,        // comment, processing instruction, document type, unexpanded entity reference
        EndOfDocument,
        Error, // malformed input; error() says why, the reader is finished. Content
               // after a complete root element is reported after the root's end.
    };

    // Parses `text` as UTF-8 whatever encoding the document declares; `text`
    // must outlive the reader. Readers alive at the same time on one thread
    // must end in the reverse order of their creation.
    explicit XmlPullReader(std::string_view text);
    ~XmlPullReader();
    XmlPullReader(const XmlPullReader&) = delete;
    XmlPullReader& operator=(const XmlPullReader&) = delete;

    // Advances to the next event; after EndOfDocument or Error it repeats that event.
    Event next();

    // Local name (namespace prefix dropped) of the current StartElement or EndElement.
    std::string_view name() const { return name_; }

    // Content of the current Text, CData or Whitespace event.
    std::string_view value() const { return value_; }

    // Reason of the Error event, e.g. "Opening and ending tag mismatch: b line 1 and a (line 1)".
    const std::string& error() const { return error_; }

    // "/" + local name of every open element. A StartElement's own name is
    // already appended; on EndElement the ending element is already removed.
    const std::string& element_path() const { return path_; }

    // Local name of the innermost open element ("" at the top level).
    std::string_view parent_name() const;

    // Steps through the attributes of the current StartElement in document
    // order; false when there are no more. Names are qualified as written.
    bool next_attribute(std::string_view* name, std::string_view* value);

    struct Impl;

  private:
    void trim_path(std::string_view ended);

    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::string error_;
    std::string_view name_;
    std::string_view value_;
    bool pending_end_ = false; // the current element was empty: report its end next
    bool finished_ = false;
    bool closing_ = false;     // the root ended before an error: report the open ends, then the error
    std::string closing_name_; // storage for name() while closing
    Event last_ = Event::EndOfDocument;
};

// How a loop of pull_events ended.
enum class PullEnd {
    RootEnded,     // an element named in `roots` ended; what follows it is not read
    DocumentEnded, // the input ended
    Stopped,       // on_event asked to stop
    Failed,        // malformed input; the reader's error() says why
};

// The one loop of every document reader: hands each event from `first` on to
// on_event(e), which returns false to stop, until the document ends, fails,
// or an element named in `roots` ends (that EndElement is not handed on).
template <typename Fn>
PullEnd pull_events(XmlPullReader& reader, XmlPullReader::Event first, std::initializer_list<std::string_view> roots,
                    Fn&& on_event)
{
    using Event = XmlPullReader::Event;
    for (Event e = first;; e = reader.next()) {
        if (e == Event::Error)
            return PullEnd::Failed;
        if (e == Event::EndOfDocument)
            return PullEnd::DocumentEnded;
        if (e == Event::EndElement && std::find(roots.begin(), roots.end(), reader.name()) != roots.end())
            return PullEnd::RootEnded;
        if (!on_event(e))
            return PullEnd::Stopped;
    }
}

template <typename Fn>
PullEnd pull_events(XmlPullReader& reader, std::initializer_list<std::string_view> roots, Fn&& on_event)
{
    return pull_events(reader, reader.next(), roots, std::forward<Fn>(on_event));
}

// Number of places where `text` contains "<" + name followed by a blank, "/"
// or ">": an upper bound of the elements of that name (a prefix "p:" is not
// counted), to reserve room for records before reading.
size_t count_start_tags(std::string_view text, std::string_view name);

// Reserves room for a record per `name` element that `text` may hold and makes
// it resident at once: large records are then neither copied by regrowth nor
// faulted in page by page. The guess also counts tags inside comments and
// CDATA, so it is capped at a few bytes of records per byte of document: text
// that merely looks like many elements cannot claim hundreds of times its own
// size. A list that really is longer grows past the reservation as usual.
template <typename List> void reserve_records(List& list, std::string_view text, std::string_view name)
{
    constexpr size_t kRecordBytesPerDocumentByte = 4;
    const size_t cap = text.size() / sizeof(typename List::value_type) * kRecordBytesPerDocumentByte;
    list.reserve(std::min(count_start_tags(text, name), cap));
    util::prefault_for_writing(list.data(), list.capacity() * sizeof(typename List::value_type));
}

// Appends an empty record. When the list is full, its room doubles into a
// block made resident before the records move in, for the same reason.
template <typename List> typename List::value_type& append_record(List& list)
{
    if (list.size() == list.capacity()) {
        List grown;
        grown.reserve(std::max<size_t>(16, list.capacity() * 2));
        util::prefault_for_writing(grown.data(), grown.capacity() * sizeof(typename List::value_type));
        grown.insert(grown.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
        list.swap(grown);
    }
    return list.emplace_back();
}

// Logs the debug entry "default() {attribute name}" for an attribute that the
// element's reader does not take.
void log_unlisted_attribute(std::string_view name);

// Logs the debug entry "Error: {reason}" of a reader that failed.
void log_reader_error(const XmlPullReader& reader);

// Calls fn(name, value) for every attribute of the current start element;
// fn returns false for an attribute it does not take, which is then logged
// with log_unlisted_attribute.
template <typename Fn> void for_each_attribute(XmlPullReader& reader, Fn&& fn)
{
    std::string_view name, value;
    while (reader.next_attribute(&name, &value))
        if (!fn(name, value))
            log_unlisted_attribute(name);
}
