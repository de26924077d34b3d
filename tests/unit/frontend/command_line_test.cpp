/*
 * Checks parse_command_line by capturing what it prints while it fills CommandLineOptions. The
 * tests pin how options are matched regardless of case, how --extract takes its path, and how
 * valued options treat empty, signed and overflowing values. They also check how unknown arguments
 * are reported and that parsing goes on after them. Lower-casing comes from unicode_lower, which
 * is compared with the C.UTF-8 locale when one exists. is_invalid_combination is then tested on
 * option sets that parse without error.
 */
#include <locale.h>
#include <wctype.h>

#include <gtest/gtest.h>

#include <functional>

#include "qr_selfextractable/utility/command_line.h"
#include "qr_selfextractable/utility/unicode_lower.h"
#include "qr_selfextractable/view/framework_cli/framework_cli.h"

namespace
{

// Pairs the parsed options with everything the parser wrote to stdout.
struct Parsed {
    CommandLineOptions options;
    std::string printed;
};

// Capture starts before the parse and ends after it, so printed holds only the parser's messages.
Parsed parse(const std::vector<std::string>& args)
{
    testing::internal::CaptureStdout();
    Parsed p{parse_command_line(args), ""};
    p.printed = testing::internal::GetCapturedStdout();
    return p;
}

// -Q, --LIST and -Fv are accepted, but upper-case --EXTRACT is not: it and the path after it are
// each reported as invalid, in lower case.
TEST(CommandLine, FlagsAreCaseInsensitiveButExtractIsNot)
{
    auto p = parse({"-Q", "--LIST", "-Fv"});
    EXPECT_TRUE(p.options.silent);
    EXPECT_TRUE(p.options.list);
    EXPECT_TRUE(p.options.framework_version);
    EXPECT_FALSE(p.options.invalid);
    EXPECT_TRUE(p.options.has_arguments);

    p = parse({"--EXTRACT", "/tmp/x"});
    EXPECT_FALSE(p.options.extract_given);
    EXPECT_TRUE(p.options.invalid);
    EXPECT_EQ(p.printed, "invalid option -- --extract\ninvalid option -- /tmp/x\n");
}

// Every row sets extract_given. The = form is invalid and prints a message in a different format
// from unknown arguments, yet a later bare argument still becomes the path.
TEST(CommandLine, ExtractRules)
{
    struct Case {
        std::vector<std::string> args;
        std::string path;
        bool other_seen;
        bool invalid;
        std::string printed;
    } cases[] = {
        {{"--extract", "/tmp/out"}, "/tmp/out", false, false, ""},
        {{"--extract"}, "", false, false, ""},
        // The next argument is consumed even when it looks like an option.
        {{"--extract", "-q"}, "", true, false, ""},
        {{"--extract=/tmp/x"}, "", false, true, "Invalid option: --extract=/tmp/x\n"},
        {{"--extract=/tmp/x", "dir"}, "dir", false, true, "Invalid option: --extract=/tmp/x\n"},
        {{"-q", "--extract", "dir"}, "dir", true, false, ""},
    };
    for (const auto& c : cases) {
        // The trace shows at most the first two arguments, which is enough to tell the rows apart.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        auto p = parse(c.args);
        EXPECT_TRUE(p.options.extract_given);
        EXPECT_EQ(p.options.extract_path, c.path);
        EXPECT_EQ(p.options.other_option_seen, c.other_seen);
        EXPECT_EQ(p.options.invalid, c.invalid);
        EXPECT_EQ(p.printed, c.printed);
    }
}

// For -xml=, -drivers=, --installpath= and --bmcpath=, an empty value is invalid but still sets
// the given flag. For -log=, -u= and the timeouts it leaves the flag unset. -su= with nothing
// after it is valid. The selective list is lower-cased and both ';' and ' ' become ',', giving
// "nic.slot.1,,raid.a". A timeout takes a leading '+' and the largest 64-bit value, but not '-',
// letters or one past that maximum.
TEST(CommandLine, PrefixValuesAndEmptyValueRules)
{
    struct Case {
        std::string arg;
        bool invalid;
        // Each row checks different fields, so the check is held as a callable.
        std::function<void(const CommandLineOptions&)> check;
    } cases[] = {
        {"-xml=", true, [](auto& o) { EXPECT_TRUE(o.xml_given); }},
        {"-XML=Out.xml", false, [](auto& o) { EXPECT_EQ(o.xml_path, "Out.xml"); }},
        {"-log=", true, [](auto& o) { EXPECT_FALSE(o.log_given); }},
        {"-L=My.Log", false,
         [](auto& o) {
             EXPECT_EQ(o.log_path, "My.Log");
             EXPECT_TRUE(o.log_given);
         }},
        {"-ulog=u.txt", false, [](auto& o) { EXPECT_EQ(o.unicode_log_path, "u.txt"); }},
        {"-u=", true, [](auto& o) { EXPECT_FALSE(o.unicode_log_given); }},
        {"-su=", false,
         [](auto& o) {
             EXPECT_TRUE(o.selective_update_given);
             EXPECT_EQ(o.selective_update_list, "");
         }},
        {"--selectiveupdate=NIC.Slot.1; RAID.A", false,
         [](auto& o) { EXPECT_EQ(o.selective_update_list, "nic.slot.1,,raid.a"); }},
        {"-drivers=", true, [](auto& o) { EXPECT_TRUE(o.drivers_given); }},
        {"--installpath=", true, [](auto& o) { EXPECT_TRUE(o.install_path_given); }},
        {"-installpath=/Opt/App", false, [](auto& o) { EXPECT_EQ(o.install_path, "/Opt/App"); }},
        {"--bmcpath=", true, [](auto& o) { EXPECT_TRUE(o.bmc_path_given); }},
        {"--passthrough=A B", false, [](auto& o) { EXPECT_EQ(o.passthrough, "A B"); }},
        {"--invtimeout=+30", false,
         [](auto& o) {
             EXPECT_EQ(o.inventory_timeout, 30u);
             EXPECT_TRUE(o.inventory_timeout_given);
         }},
        {"--invtimeout=-5", true, [](auto& o) { EXPECT_FALSE(o.inventory_timeout_given); }},
        {"--updtimeout=abc", true, [](auto& o) { EXPECT_EQ(o.update_timeout, 0u); }},
        {"--updtimeout=18446744073709551615", false,
         [](auto& o) { EXPECT_EQ(o.update_timeout, 18446744073709551615ull); }},
        {"--updtimeout=18446744073709551616", true, [](auto& o) { EXPECT_FALSE(o.update_timeout_given); }},
        {"--updtimeout=", true, [](auto& o) { EXPECT_FALSE(o.update_timeout_given); }},
        // The signature options are flags; they sit here for the shared checks.
        {"-N", false, [](auto& o) { EXPECT_TRUE(o.no_verification); }},
        {"--Verify", false, [](auto& o) { EXPECT_TRUE(o.verify); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        auto p = parse({c.arg});
        EXPECT_EQ(p.options.invalid, c.invalid);
        EXPECT_EQ(p.printed, "");
        // Every row's argument counts as an option, whether valid or not, and none of them prints
        // anything.
        EXPECT_TRUE(p.options.other_option_seen);
        c.check(p.options);
    }
}

TEST(CommandLine, UnknownArgumentsAreReportedLowerCasedAndParsingGoesOn)
{
    // The empty argument prints no line, and -q after the unknown ones still sets silent.
    auto p = parse({"-nx", "Stray", "", "-Ä", "-q"});
    EXPECT_TRUE(p.options.invalid);
    EXPECT_TRUE(p.options.silent);
    EXPECT_EQ(p.printed, "invalid option -- -nx\ninvalid option -- stray\ninvalid option -- -ä\n");
}

// Full lower-casing from the built-in table, without reading locale files:
// U+0130 becomes "i" and a combining dot above (U+0307), so an option spelt
// with it is no option, on every server. The simple mapping of each code
// point is what glibc's C.UTF-8 locale answers.
TEST(CommandLine, UnicodeLowerCasingNeedsNoLocaleFiles)
{
    // Each argument lowers to something that matches no option, and the message shows the lowered
    // text; fullwidth letters lower to fullwidth letters, not ASCII.
    struct Rejected {
        std::string arg, lowered;
    } rejected[] = {
        {"--lİst", "--li\u0307st"},
        {"-İ", "-i\u0307"},
        {"-drİvers=/tmp/d", "-dri\u0307vers=/tmp/d"},
        {"--İnvtimeout=30", "--i\u0307nvtimeout=30"},
        {"--ＬＩＳＴ", "--ｌｉｓｔ"},
    };
    for (const auto& r : rejected) {
        SCOPED_TRACE(r.arg);
        auto p = parse({r.arg});
        EXPECT_TRUE(p.options.invalid);
        EXPECT_EQ(p.printed, "invalid option -- " + r.lowered + "\n");
    }
    // Rows include ß staying itself, capital ẞ and the Kelvin sign lowering to ß and k, a
    // supplementary-plane letter, and 0x10FFFF left unchanged.
    struct Case {
        char32_t in, out;
    } cases[] = {{U'A', U'a'}, {U'İ', U'i'}, {U'Ω', U'ω'}, {U'Ж', U'ж'}, {U'Ā', U'ā'}, {U'ā', U'ā'},
                 {U'ß', U'ß'}, {U'ẞ', U'ß'}, {U'K', U'k'}, {U'𐐀', U'𐐨'}, {U'Ⓐ', U'ⓐ'}, {0x10FFFF, 0x10FFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.in));
        EXPECT_EQ(unicode_lower(c.in), c.out);
    }
    // Where the build machine has the locale, every code point agrees with it.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8)
        GTEST_SKIP() << "no C.UTF-8 locale to compare with";
    int differences = 0;
    // The surrogate range is skipped, and the loop stops after ten mismatches so a broken table
    // does not flood the output.
    for (char32_t c = 0; c < 0x110000 && differences < 10; ++c) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        const auto want = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
        if (unicode_lower(c) != want) {
            ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c) << ": "
                          << static_cast<uint32_t>(unicode_lower(c)) << " instead of " << static_cast<uint32_t>(want);
            ++differences;
        }
    }
    freelocale(utf8);
}

// -l and -log set the same path and the later one wins; an empty argument list leaves
// has_arguments false.
TEST(CommandLine, LaterValueReplacesEarlier)
{
    auto p = parse({"-l=a.txt", "-log=b.txt"});
    EXPECT_EQ(p.options.log_path, "b.txt");
    EXPECT_FALSE(parse({}).options.has_arguments);
}

// -qi, -su, --installpath and -f are rejected without -q. -n is rejected with -qi, -su or
// --extract, and --extract is rejected with -q or -v. -c is rejected with -r, but -c alone passes.
TEST(OptionCombination, Rules)
{
    struct Case {
        std::vector<std::string> args;
        bool rejected;
    } cases[] = {
        {{"-qi"}, true},
        {{"-q", "-qi"}, false},
        {{"-q", "-qi", "-f"}, true},
        {{"-q", "-qi", "-c"}, false},
        {{"-su=a"}, true},
        {{"-q", "-su=a"}, false},
        {{"-q", "-su=a", "--list"}, true},
        {{"-q", "--installpath=/x"}, false},
        {{"--installpath=/x"}, true},
        {{"-q", "--installpath=/x", "-v"}, true},
        {{"--extract", "/x"}, false},
        {{"--extract", "-q"}, true},
        {{"-v", "--extract", "/x"}, true},
        {{"-c", "-f", "-q"}, true},
        {{"-c", "-r"}, true},
        {{"-f"}, true},
        {{"-q", "-f"}, false},
        {{"-q", "-h"}, false},
        {{"-c"}, false},
        {{"-q", "-qi", "-n"}, true},
        {{"-q", "-su=a", "-n"}, true},
        {{"-q", "-n"}, false},
        {{"--extract", "/x", "-n"}, true},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        auto p = parse(c.args);
        // Only combinations of arguments that all parse are meaningful, so a parse error stops the
        // row.
        ASSERT_FALSE(p.options.invalid);
        EXPECT_EQ(is_invalid_combination(p.options), c.rejected);
    }
}

} // namespace
