#include "qr_QRBaseUtils/SPModuleFile.h"

#include <sys/stat.h>

#include <optional>

#include "util/file_io.h"

SPException::SPException(uint32_t number) : number_(number)
{
    // No message catalogue ("mc.txt") is shipped with the library, so the
    // lookup of the "en" text always comes back empty.
}

namespace
{

// A UTF-16LE file is reduced byte by byte: zero bytes vanish and a line feed
// swallows its high byte. Text made only of characters below 0x100 comes out
// unchanged, which is all the package files need.
SPUString from_utf16_bytes(const std::string& bytes)
{
    std::wstring out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 2; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0)
            continue;
        out.push_back(static_cast<wchar_t>(b));
        if (b == '\n')
            ++i;
    }
    return SPUString(std::move(out));
}

} // namespace

void SPModuleFile::Load(const SPString& path)
{
    struct stat st;
    if (::stat(path.Str().c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        throw SPException(SPException::kFileNotFound);
    std::optional<std::string> bytes = util::read_file(path.Str());
    if (!bytes)
        throw SPException(SPException::kCannotOpen);

    name_ = path;
    unicode_ = bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
               static_cast<unsigned char>((*bytes)[1]) == 0xFE;
    text_ = unicode_ ? from_utf16_bytes(*bytes) : SPString(std::move(*bytes)).ToWide();
}
