/*
 * Turns the control file into permission bits. next_token pulls upper-cased, whitespace-separated
 * tokens straight from the stream buffer, and apply matches each token against the rule table to
 * set or clear one flag. Bits then packs the four flags into the result. Flags start at 1, so a
 * missing file or tag leaves that update allowed.
 */
#include "PMDataCollector/KITCtrl.h"

#include <cctype>
#include <fstream>

namespace
{

constexpr int kMaxTokens = 101;
constexpr size_t kMaxTokenBytes = 1023; // the reading buffer holds 1024 bytes with its NUL

struct TokenRule {
    PMPermission flag;
    const char* set;
    const char* clear;
};

// In this order: the first rule whose set or clear tag occurs in a token applies.
const TokenRule kRules[] = {
    {kAllowUpdates, "<ALLOW_UPDATES>YES</ALLOW_UPDATES>", "<ALLOW_UPDATES>NO</ALLOW_UPDATES>"},
    {kAllowBIOSUpdate, "<ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>", "<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>"},
    {kAllowHalvarUpdate, "<ALLOW_HALVAR_UPDATE>YES</ALLOW_HALVAR_UPDATE>",
     "<ALLOW_HALVAR_UPDATE>NO</ALLOW_HALVAR_UPDATE>"},
    {kAllowRZUpdate, "<ALLOW_RZ_UPDATE>YES</ALLOW_RZ_UPDATE>", "<ALLOW_RZ_UPDATE>NO</ALLOW_RZ_UPDATE>"},
};

bool is_blank(int c)
{
    // These are the six C-locale whitespace characters, tested without consulting the current
    // locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next token, upper-cased; false at the end of the input.
bool next_token(std::istream& in, std::string& token)
{
    token.clear();
    std::streambuf* buffer = in.rdbuf();
    if (!buffer)
        return false;
    int c = buffer->sgetc();
    while (c != std::char_traits<char>::eof() && is_blank(c))
        c = buffer->snextc();
    // At 1023 bytes the token stops without consuming the next character, so a 2000-byte run of
    // text counts as two tokens, 1023 and 977 bytes long.
    while (c != std::char_traits<char>::eof() && !is_blank(c) && token.size() < kMaxTokenBytes) {
        token.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        c = buffer->snextc();
    }
    return !token.empty();
}

void apply(const std::string& token, PMPermissionFlags& flags)
{
    for (const TokenRule& rule : kRules) {
        // Within a rule the YES tag is tested first, so a token holding both forms sets the flag.
        if (token.find(rule.set) != std::string::npos) {
            flags.value[rule.flag] = 1;
            return;
        }
        if (token.find(rule.clear) != std::string::npos) {
            flags.value[rule.flag] = 0;
            return;
        }
    }
}

} // namespace

uint32_t PMPermissionFlags::Bits() const
{
    uint32_t bits = 0;
    for (int i = 0; i < kPMPermissionCount; ++i)
        bits |= (value[i] != 0 ? 1u : 0u) << i;
    return bits;
}

void ApplyKITCtrlTokens(std::istream& in, PMPermissionFlags& flags)
{
    std::string token;
    for (int n = 0; n < kMaxTokens && next_token(in, token); ++n)
        apply(token, flags);
}

void ApplyKITCtrlFile(const std::string& path, PMPermissionFlags& flags)
{
    std::ifstream in(path, std::ios::binary);
    if (in)
        ApplyKITCtrlTokens(in, flags);
}
