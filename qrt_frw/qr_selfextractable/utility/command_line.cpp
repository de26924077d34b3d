/*
 * Parses the program's arguments into a CommandLineOptions record. An argument starting with
 * "--extract" is handled on its own and may take the next argument as its path. Every other
 * argument is lower-cased with full Unicode case mapping and tried against the exact flags, then
 * the prefixed value options, then the timeouts; the first match sets its field and its "given"
 * flag. Values are cut from the argument as typed, with typed_length mapping the prefix's end in
 * the lowered text back to the typed bytes.
 */
#include "qr_selfextractable/utility/command_line.h"

#include <cstdio>
#include <string_view>

#include "qr_selfextractable/utility/unicode_lower.h"

namespace
{

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t decode_utf8(std::string_view s, size_t i, char32_t* cp)
{
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; a continuation byte (10xxxxxx) or 0xF8 and above gives 0.
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b & 0x3F);
    }
    // kMin is indexed by length and rejects overlong forms. For example, C0 80 decodes to 0 with
    // length 2, which is below 0x80, so it is refused. Surrogates and values above U+10FFFF are
    // refused too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return len;
}

// Emits 1 to 4 bytes, chosen by the code point's range. For example, U+00E9 becomes 0xC3 0xA9:
// 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
void encode_utf8(char32_t v, std::string& out)
{
    if (v < 0x80) {
        out.push_back(static_cast<char>(v));
    } else if (v < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (v >> 6)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (v >> 12)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (v >> 18)));
        out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
}

// Appends the lower-cased form of the code point at text[i] (a byte that is not
// valid UTF-8 as it is); returns the number of typed bytes it took.
size_t append_lowered(std::string_view text, size_t i, std::string& out)
{
    char32_t cp = 0;
    const size_t len = decode_utf8(text, i, &cp);
    // An invalid byte is copied unchanged and counts as one byte, so decoding picks up again at
    // the next byte.
    if (len == 0) {
        out.push_back(text[i]);
        return 1;
    }
    // One code point may lower to several, and each is encoded in turn.
    const FullLower lower = unicode_full_lower(cp);
    for (uint8_t k = 0; k < lower.count; ++k)
        encode_utf8(lower.code_points[k], out);
    return len;
}

// How many bytes of the typed argument lower-case to the first `lowered`
// bytes of its lower-cased form: lower-casing can change a character's
// length, so a prefix matched in the lower-cased text ends elsewhere in the
// argument as typed. Every prefix ends with "=", which nothing else
// lower-cases to, so its end never falls inside a character's lower case.
size_t typed_length(std::string_view typed, size_t lowered)
{
    std::string out;
    size_t i = 0;
    // Stops once the lowered output reaches the prefix length. For "-XML=value" every character is
    // ASCII, so 5 lowered bytes map to i = 5. A 3-byte typed character that lowered to one byte
    // would advance i by 3 but the output by only 1.
    while (i < typed.size() && out.size() < lowered)
        i += append_lowered(typed, i, out);
    return i;
}

// "+"-optional unsigned decimal that fits 64 bits.
bool parse_u64(std::string_view s, uint64_t* out)
{
    // Only one leading "+" is dropped, so "+" alone becomes empty and is refused.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9')
            return false;
        unsigned d = static_cast<unsigned>(ch - '0');
        // This check keeps v*10+d within UINT64_MAX. At the last digit of 18446744073709551615, v
        // is 1844674407370955161 and (UINT64_MAX-5)/10 equals v, so the value is accepted. A last
        // digit of 6 makes the limit one less, and the value is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// ";" and " " become ",", and only ASCII letters are lower-cased. For example, "A;B c" becomes
// "a,b,c".
std::string normalise_selective_update(std::string v)
{
    for (char& c : v)
        if (c == ';')
            c = ',';
    for (char& c : v)
        if (c == ' ')
            c = ',';
    for (char& c : v)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return v;
}

// Sets how an empty value after a prefix is treated. Invalid only marks the record invalid.
// InvalidKeepFlag also sets the option's given flag. Accepted stores the empty string as a normal
// value.
enum class Empty { Invalid, InvalidKeepFlag, Accepted };

// Pointers to members let one loop fill whichever field and flag the matched prefix names.
struct PrefixOption {
    std::string_view prefix;
    std::string CommandLineOptions::*value;
    bool CommandLineOptions::*given;
    Empty empty;
};

// Tested in this order; the first matching prefix wins.
const PrefixOption kPrefixOptions[] = {
    {"-xml=", &CommandLineOptions::xml_path, &CommandLineOptions::xml_given, Empty::InvalidKeepFlag},
    {"-log=", &CommandLineOptions::log_path, &CommandLineOptions::log_given, Empty::Invalid},
    {"-l=", &CommandLineOptions::log_path, &CommandLineOptions::log_given, Empty::Invalid},
    {"-ulog=", &CommandLineOptions::unicode_log_path, &CommandLineOptions::unicode_log_given, Empty::Invalid},
    {"-u=", &CommandLineOptions::unicode_log_path, &CommandLineOptions::unicode_log_given, Empty::Invalid},
    {"-su=", &CommandLineOptions::selective_update_list, &CommandLineOptions::selective_update_given, Empty::Accepted},
    {"--selectiveupdate=", &CommandLineOptions::selective_update_list, &CommandLineOptions::selective_update_given,
     Empty::Accepted},
    {"-drivers=", &CommandLineOptions::drivers_path, &CommandLineOptions::drivers_given, Empty::InvalidKeepFlag},
    {"--installpath=", &CommandLineOptions::install_path, &CommandLineOptions::install_path_given,
     Empty::InvalidKeepFlag},
    {"-installpath=", &CommandLineOptions::install_path, &CommandLineOptions::install_path_given,
     Empty::InvalidKeepFlag},
    {"--bmcpath=", &CommandLineOptions::bmc_path, &CommandLineOptions::bmc_path_given, Empty::InvalidKeepFlag},
    {"--passthrough=", &CommandLineOptions::passthrough, &CommandLineOptions::passthrough_given,
     Empty::InvalidKeepFlag},
};

// A flag matches only when the whole lowered argument equals its name, so "--HELP" sets help but
// "--helpme" does not.
struct FlagOption {
    std::string_view name;
    bool CommandLineOptions::*flag;
};

const FlagOption kFlagOptions[] = {
    {"-h", &CommandLineOptions::help},
    {"--help", &CommandLineOptions::help},
    {"-v", &CommandLineOptions::version},
    {"--version", &CommandLineOptions::version},
    {"--frameworkversion", &CommandLineOptions::framework_version},
    {"-fv", &CommandLineOptions::framework_version},
    {"--installerversion", &CommandLineOptions::installer_version},
    {"-iv", &CommandLineOptions::installer_version},
    {"-q", &CommandLineOptions::silent},
    {"-f", &CommandLineOptions::force},
    {"-r", &CommandLineOptions::reboot},
    {"-c", &CommandLineOptions::check_only},
    {"-i", &CommandLineOptions::include_option},
    {"-debuginv", &CommandLineOptions::debug_inventory},
    {"-qi", &CommandLineOptions::query_inventory},
    {"--queryinventory", &CommandLineOptions::query_inventory},
    {"-fi", &CommandLineOptions::factory_install},
    {"-factoryinstall", &CommandLineOptions::factory_install},
    {"--list", &CommandLineOptions::list},
    {"-n", &CommandLineOptions::no_verification},
    {"--verify", &CommandLineOptions::verify},
};

// Returns true whenever the argument starts with a timeout prefix, even if its number is bad. A
// bad number zeroes the field and marks the record invalid but leaves its given flag as it was.
bool handle_timeout(CommandLineOptions& o, std::string_view lower, const std::string& arg)
{
    struct Timeout {
        std::string_view prefix;
        uint64_t CommandLineOptions::*value;
        bool CommandLineOptions::*given;
    };
    static constexpr Timeout kTimeouts[] = {
        {"--invtimeout=", &CommandLineOptions::inventory_timeout, &CommandLineOptions::inventory_timeout_given},
        {"--updtimeout=", &CommandLineOptions::update_timeout, &CommandLineOptions::update_timeout_given},
    };
    for (const auto& t : kTimeouts) {
        if (!lower.starts_with(t.prefix))
            continue;
        uint64_t v = 0;
        if (parse_u64(std::string_view(arg).substr(typed_length(arg, t.prefix.size())), &v)) {
            o.*(t.value) = v;
            o.*(t.given) = true;
        } else {
            o.*(t.value) = 0;
            o.invalid = true;
        }
        return true;
    }
    return false;
}

void handle_lowered(CommandLineOptions& o, const std::string& arg)
{
    // Flags are tried before prefixes, and the first table entry that matches ends the search.
    const std::string lower = to_lower_unicode(arg);
    for (const auto& f : kFlagOptions) {
        if (lower == f.name) {
            o.*(f.flag) = true;
            return;
        }
    }
    for (const auto& p : kPrefixOptions) {
        if (!lower.starts_with(p.prefix))
            continue;
        // The value as typed, from where the prefix ends in the typed argument.
        std::string value = arg.substr(typed_length(arg, p.prefix.size()));
        // For example, "-xml=" with nothing after it marks the record invalid and still sets
        // xml_given, while "-su=" stores an empty list.
        if (value.empty() && p.empty != Empty::Accepted) {
            o.invalid = true;
            if (p.empty == Empty::InvalidKeepFlag)
                o.*(p.given) = true;
            return;
        }
        // Only the selective update list is normalised; other values keep their typed case and
        // characters.
        if (p.value == &CommandLineOptions::selective_update_list)
            value = normalise_selective_update(std::move(value));
        o.*(p.value) = std::move(value);
        o.*(p.given) = true;
        return;
    }
    if (handle_timeout(o, lower, arg))
        return;
    // The message shows the lowered form, not the argument as typed.
    std::printf("invalid option -- %s\n", lower.c_str());
    o.invalid = true;
}

} // namespace

std::string to_lower_unicode(const std::string& text)
{
    std::string out;
    // The reserve is only a hint, since lowering can lengthen or shorten the text.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        i += append_lowered(text, i, out);
    return out;
}

CommandLineOptions parse_command_line(const std::vector<std::string>& args)
{
    CommandLineOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument marks the record invalid without a message and does not count as an
        // argument.
        if (arg.empty()) {
            o.invalid = true;
            continue;
        }
        o.has_arguments = true;
        // The "--extract" match is case-sensitive, on the raw argument, and accepts any suffix.
        // The following argument, when there is one, is consumed here. If it starts with "-", the
        // path is cleared and other_option_seen is set instead.
        if (arg.starts_with("--extract")) {
            o.extract_given = true;
            if (i + 1 < args.size()) {
                const std::string& next = args[++i];
                if (next.starts_with("-")) {
                    o.extract_path.clear();
                    o.other_option_seen = true;
                } else {
                    o.extract_path = next;
                }
            } else {
                o.extract_path.clear();
            }
            // An "=" anywhere, as in "--extract=/tmp", is reported and marks the record invalid,
            // after the next argument has already been consumed.
            if (arg.find('=') != std::string::npos) {
                std::printf("Invalid option: %s\n", arg.c_str());
                o.invalid = true;
            }
            continue;
        }
        handle_lowered(o, arg);
        // Set for every argument other than an extract one, including arguments that were found
        // invalid.
        o.other_option_seen = true;
    }
    return o;
}
