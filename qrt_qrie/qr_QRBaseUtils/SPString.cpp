/*
 * Substring, replacement and locale conversion for the narrow and wide string classes. Both
 * conversions walk the text with a restartable conversion state and reset that state after a
 * failed character, so one bad byte or character costs exactly one output unit and conversion
 * carries on.
 */
#include "qr_QRBaseUtils/SPString.h"
#include "util/text.h"

#include <climits>
#include <cwchar>

SPString SPString::SubString(size_t pos, size_t count) const
{
    // std::string::substr throws when pos is past the end. This check returns an empty string
    // instead, and pos equal to the size also gives empty.
    return pos >= text_.size() ? SPString() : SPString(text_.substr(pos, count));
}

size_t SPString::Replace(const SPString& what, const SPString& with)
{
    return util::replace_all<char>(text_, what.text_, with.text_);
}

SPUString SPString::ToWide() const
{
    std::wstring out;
    out.reserve(text_.size());
    std::mbstate_t state{};
    const char* p = text_.data();
    size_t left = text_.size();
    while (left > 0) {
        wchar_t wc;
        // mbrtowc returns the number of bytes used, 0 for a NUL, (size_t)-1 for an invalid
        // sequence and (size_t)-2 for a sequence cut off by the end of the input.
        size_t n = std::mbrtowc(&wc, p, left, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // Invalid or cut-off sequence: keep the byte's value and resynchronise.
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
            state = std::mbstate_t{};
            ++p;
            --left;
            continue;
        }
        // A return of 0 would leave p and left unchanged and the loop would never end, so the NUL
        // is counted as one byte.
        if (n == 0)
            n = 1; // an embedded NUL
        out.push_back(wc);
        p += n;
        left -= n;
    }
    return SPUString(std::move(out));
}

SPUString SPUString::SubString(size_t pos, size_t count) const
{
    return pos >= text_.size() ? SPUString() : SPUString(text_.substr(pos, count));
}

size_t SPUString::Replace(const SPUString& what, const SPUString& with)
{
    return util::replace_all<wchar_t>(text_, what.text_, with.text_);
}

SPString SPUString::ToNarrow() const
{
    std::string out;
    out.reserve(text_.size());
    std::mbstate_t state{};
    char buf[MB_LEN_MAX];
    for (wchar_t wc : text_) {
        // buf holds MB_LEN_MAX bytes, the most wcrtomb can write for one character.
        size_t n = std::wcrtomb(buf, wc, &state);
        if (n == static_cast<size_t>(-1)) {
            out.push_back('?');
            state = std::mbstate_t{};
            continue;
        }
        out.append(buf, n);
    }
    return SPString(std::move(out));
}
