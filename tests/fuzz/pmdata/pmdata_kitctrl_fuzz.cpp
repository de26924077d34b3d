// The KITCtrl.xml token reader over any file contents, checked against a
// plain model of its rules: blank-separated tokens of at most 1023 bytes (a
// longer run of bytes goes on as the next token), the first 101 of them,
// upper-cased, each applying the first rule whose set or clear tag it holds.
// The first input byte chooses the flags the reader starts from, so that both
// setting and clearing show. Inputs of a few KiB reach the token limits.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "PMDataCollector/KITCtrl.h"

namespace
{

const char* const kTags[] = {"ALLOW_UPDATES", "ALLOW_BIOS_UPDATE", "ALLOW_HALVAR_UPDATE", "ALLOW_RZ_UPDATE"};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void model(const std::string& text, uint8_t (&flags)[kPMPermissionCount])
{
    std::vector<std::string> tokens;
    std::string token;
    for (const char c : text) {
        if (blank(c) || token.size() == 1023) {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
            if (blank(c))
                continue;
        }
        token.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (!token.empty())
        tokens.push_back(token);
    for (size_t n = 0; n < tokens.size() && n < 101; ++n) {
        for (int i = 0; i < kPMPermissionCount; ++i) {
            const std::string tag = kTags[i];
            if (tokens[n].find("<" + tag + ">YES</" + tag + ">") != std::string::npos) {
                flags[i] = 1;
                break;
            }
            if (tokens[n].find("<" + tag + ">NO</" + tag + ">") != std::string::npos) {
                flags[i] = 0;
                break;
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    PMPermissionFlags flags;
    uint8_t want[kPMPermissionCount];
    for (int i = 0; i < kPMPermissionCount; ++i)
        want[i] = flags.value[i] = (data[0] >> i) & 1;
    std::istringstream in(text);
    ApplyKITCtrlTokens(in, flags);
    model(text, want);
    uint32_t bits = 0;
    for (int i = 0; i < kPMPermissionCount; ++i) {
        if (flags.value[i] != want[i])
            std::abort();
        bits |= static_cast<uint32_t>(want[i]) << i;
    }
    if (flags.Bits() != bits)
        std::abort();
    return 0;
}
