/*
 * Finds elements by plain text search. find_element takes the first start tag whose whole name
 * equals tag, ends it at the next ">", and for a tag that is not self-closing ends the element at
 * the next matching end tag. The three getters cut the held text at the span's offsets. Nesting is
 * not tracked: the first following end tag of the same name closes the element.
 */
#include "qr_QRBaseUtils/SPXMLObject.h"

#include <optional>
#include <string>
#include <string_view>

namespace
{

struct ElementSpan {
    size_t begin;         // the start tag's "<"
    size_t content_begin; // just after the start tag's ">"
    size_t content_end;   // the end tag's "<" (content_begin for a self-closing tag)
    size_t end;           // just after the element
};

// Returns nullopt for an empty tag, when no start tag matches, or when the matching start tag has
// no ">" or no end tag after it.
std::optional<ElementSpan> find_element(const std::wstring& text, const std::wstring& tag, size_t from)
{
    if (tag.empty())
        return std::nullopt;
    const std::wstring open = L"<" + tag;
    const std::wstring close = L"</" + tag + L">";
    for (size_t pos = from;;) {
        size_t lt = text.find(open, pos);
        if (lt == std::wstring::npos)
            return std::nullopt;
        size_t gt = text.find(L'>', lt + open.size());
        if (gt == std::wstring::npos)
            return std::nullopt;
        // A ">" already exists at gt past lt, so this search stops at gt at the latest and never
        // returns npos.
        size_t name_end = text.find_first_of(L" \t\r\n/>", lt + 1);
        std::wstring_view name(text.data() + lt + 1, name_end - lt - 1);
        // A longer name that merely starts with tag, or a processing instruction.
        if (name != tag || name.starts_with(L'?')) {
            // Worked example: with tag "a" in "<ab/><a>x</a>", the first hit at 0 has the name
            // "ab" and the search resumes at 5. The hit there gives the span {5, 8, 9, 13}.
            pos = gt + 1;
            continue;
        }
        // A "/" just before ">" marks a self-closing tag, so the content is empty and the element
        // ends right after ">".
        if (text[gt - 1] == L'/')
            return ElementSpan{lt, gt + 1, gt + 1, gt + 1};
        size_t end_tag = text.find(close, gt + 1);
        if (end_tag == std::wstring::npos)
            return std::nullopt;
        return ElementSpan{lt, gt + 1, end_tag, end_tag + close.size()};
    }
}

} // namespace

void SPXMLObject::Load(const SPString& path)
{
    SPModuleFile file;
    file.Load(path);
    text_ = file.Text();
}

SPUString SPXMLObject::GetElement(const SPUString& tag) const
{
    auto span = find_element(text_.Str(), tag.Str(), 0);
    return span ? text_.SubString(span->begin, span->end - span->begin) : SPUString();
}

std::vector<SPUString> SPXMLObject::GetElements(const SPUString& tag) const
{
    std::vector<SPUString> out;
    // Each search resumes at the previous element's end, so an element nested inside a match is
    // not returned on its own.
    for (auto span = find_element(text_.Str(), tag.Str(), 0); span;
         span = find_element(text_.Str(), tag.Str(), span->end))
        out.push_back(text_.SubString(span->begin, span->end - span->begin));
    return out;
}

SPUString SPXMLObject::GetContent(const SPUString& tag) const
{
    auto span = find_element(text_.Str(), tag.Str(), 0);
    return span ? text_.SubString(span->content_begin, span->content_end - span->content_begin) : SPUString();
}
