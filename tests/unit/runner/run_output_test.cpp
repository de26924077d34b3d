// Decoding of plugin output in chunks, the redirect file and the log copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "plugin_folder.h"
#include "qr_action_invoker/qr_cmd_execute/exec_command.h"
#include "qr_action_invoker/qr_cmd_execute/plugin_runs.h"
#include "qr_action_invoker/qr_cmd_execute/run_output.h"

namespace
{

// Every expected output is built from this constant, so each R marks one replacement the sanitizer
// must emit in place of rejected input.
const std::string R = "\xEF\xBF\xBD"; // U+FFFD

// Feeds the input to a fresh Utf8Sanitizer either one byte per call (split 0) or as two pieces cut
// at split, then calls finish and returns all emitted text; a case passes only if the result does
// not depend on where the chunks break.
std::string sanitize_in_pieces(const std::string& in, size_t split)
{
    Utf8Sanitizer s;
    std::string out;
    auto emit = [&](std::string_view b) { out.append(b); };
    // Split 0 selects byte-by-byte feeding rather than an empty first piece, so one-byte chunks
    // are covered by the same loop.
    if (split == 0) { // byte by byte
        for (char c : in)
            s.feed(std::string_view(&c, 1), emit);
    } else {
        s.feed(std::string_view(in).substr(0, split), emit);
        s.feed(std::string_view(in).substr(split), emit);
    }
    // Without finish, a partial sequence still held at the end, as in "cut sequence at the end",
    // would never be emitted as its R.
    s.finish(emit);
    return out;
}

TEST(RunOutputTest, DecodesWithReplacementWhereverTheChunksSplit)
{
    struct Case {
        const char* name;
        std::string in, out;
    };
    // The expected outputs fix the rules. An unfinished but valid prefix, like the two-byte start
    // before "A", collapses into one R and the interrupting byte is decoded afresh. Each byte of
    // an overlong, surrogate or above-range sequence gets its own R: two, three and four of them.
    const Case cases[] = {
        {"ascii", "plain text\n", "plain text\n"},
        {"valid multi-byte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {"stray bytes", "a\xFF\x80z", "a" + R + R + "z"},
        {"cut sequence then ascii",
         "\xE2\x82"
         "A",
         R + "A"},
        {"cut sequence at the end", "ab\xF0\x9F\x98", "ab" + R},
        {"overlong", "\xC0\xAF", R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"bad second byte of a long start",
         "\xF0\x9F"
         "\xC3\xA9",
         R + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The split runs up to the input size inclusive, so the second piece is empty in the last
        // round; a four-byte input is checked five times.
        for (size_t split = 0; split <= c.in.size(); ++split)
            EXPECT_EQ(sanitize_in_pieces(c.in, split), c.out) << "split " << split;
    }
}

TEST(RunOutputTest, RedirectFileOnlyFromTheThresholdAndLogCopyCapped)
{
    runnertest::PluginFolder folder;
    folder.write("inv.xml", "plugin's own");
    {
        // Threshold 2 with a single byte written: the file keeps its earlier content, as checked
        // after the block, while kept() still holds the byte. Ending the scope destroys the object
        // before the read, so destruction does not write the file either.
        RunOutput one(folder.path() + "/inv.xml", 2, false);
        one.write("x");
        one.finish();
        EXPECT_EQ(one.size(), 1u);
        EXPECT_EQ(one.kept(), "x");
    }
    EXPECT_EQ(folder.read("inv.xml"), "plugin's own");

    RunOutput two(folder.path() + "/inv.xml", 2, false);
    two.write("x");
    // This write lifts the count to four, past threshold 2. The file then receives everything from
    // the first byte on, with the invalid byte written as R.
    two.write("y\xFFz");
    two.finish();
    EXPECT_EQ(folder.read("inv.xml"), "xy" + R + "z");

    // Beyond the log copy's share the bytes go only to the file.
    const std::string big(kLogCopyLimit + 1000, 'b');
    // Threshold 1 and 64 KiB writes: size() counts every byte, kept() stops near kLogCopyLimit,
    // and the file gets the whole text.
    RunOutput flood(folder.path() + "/flood.txt", 1, false);
    for (size_t at = 0; at < big.size(); at += 65536)
        flood.write(std::string_view(big).substr(at, 65536));
    flood.finish();
    EXPECT_EQ(flood.size(), big.size());
    EXPECT_LE(flood.kept().size(), kLogCopyLimit + 4);
    EXPECT_EQ(folder.read("flood.txt"), big);
    // log_copy cuts to kLogCopyLimit and appends a note naming the bytes left out, here the total
    // minus the limit, 1000. Text shorter than the limit comes back unchanged.
    EXPECT_EQ(log_copy(flood.kept(), flood.size()),
              std::string(kLogCopyLimit, 'b') + "\n[... 1000 more bytes of plugin output left out of the log]");
    EXPECT_EQ(log_copy("short"), "short");

    // A file that cannot be created is passed over silently; the output is still counted.
    RunOutput nowhere(folder.path() + "/no/such/folder/out.xml", 1, true);
    // The file under a folder that does not exist cannot be opened, yet the writes are still kept
    // and counted, and no "file failed" entry reaches the debug log.
    nowhere.write("doc");
    nowhere.finish();
    EXPECT_EQ(nowhere.kept(), "doc");
    EXPECT_FALSE(folder.log().debug_log().find("file failed") != std::string::npos);
}

// The files the framework writes in the working folder after or during a
// plugin run (the plugin's redirected output, the update output file, the
// completed inventory) are never written through a link or into a FIFO the
// plugin left at their names; the refusal names the file.
TEST(RunOutputTest, FilesOfTheWorkingFolderAreNeverWrittenThroughWhatThePluginPlanted)
{
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    // One case per file the framework writes. Redirected plugin output goes through RunOutput, the
    // update output through write_output_file, and the inventory fragment into sp_inv.xml, which
    // insert_inventory_fragment must report as failed.
    const Case cases[] = {
        {"inv.xml",
         [] {
             RunOutput out("inv.xml", 1, false);
             out.write("<doc/>");
             out.finish();
         }},
        {"Output.xml", [] { write_output_file("<doc/>", "Output.xml"); }},
        {"sp_inv.xml", [] { EXPECT_FALSE(insert_inventory_fragment("<A/>", "source.xml")); }},
    };
    for (const Case& c : cases) {
        // Each file name is planted once as a symbolic link to victim and once as a FIFO before
        // the write runs.
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fifo ? " as a FIFO" : " as a link"));
            runnertest::PluginFolder folder;
            folder.write("source.xml", "<SVMInventory></SVMInventory>");
            const std::string victim = folder.write("victim", "keep");
            if (fifo)
                ASSERT_EQ(::mkfifo((folder.path() + "/" + c.name).c_str(), 0600), 0);
            else
                ASSERT_EQ(::symlink(victim.c_str(), (folder.path() + "/" + c.name).c_str()), 0);
            c.write(); // a FIFO without reader would block the open for good
            // An unchanged victim shows nothing was written through the link; the log entry names
            // the file and tells a link apart from a non-regular file.
            EXPECT_EQ(folder.read("victim"), "keep");
            EXPECT_TRUE(folder.log().has_entry(std::string(c.name) + (fifo ? " is no regular file; it is not written"
                                                                           : " is a symbolic link; it is not "
                                                                             "written through")));
        }
    }
}

TEST(RunOutputTest, PluginOutputReachesTheRedirectFileOnlyAsARunWould)
{
    struct Case {
        const char* name;
        std::string prints; // printf format
        uint64_t threshold;
        std::string file; // content of inv.xml afterwards
    };
    // prints goes inside single quotes to printf, so the doubled backslashes reach it as the
    // escapes \n and \377, the latter a byte that is not UTF-8. The last two cases differ only in
    // the threshold: a one-byte output replaces the file only when the threshold is 1.
    const Case cases[] = {
        {"valid output replaces the file", "<doc/>\\n", 2, "<doc/>\n"},
        {"other than UTF-8 is written decoded", "a\\377b", 2, "a" + R + "b"},
        {"one byte leaves the plugin's file alone", "x", 2, "plugin's own"},
        {"one byte is enough for the update run", "x", 1, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runnertest::PluginFolder folder;
        folder.write("inv.xml", "plugin's own");
        folder.plugin("inv", "printf '" + c.prints + "'");
        RunOutput output("inv.xml", c.threshold, false);
        // The plugin's output streams into output while it runs; the finish call afterwards
        // flushes what the sanitizer still holds before the file is read.
        const ExecOutcome r = exec_command_to("inv", 10, &output);
        output.finish();
        EXPECT_EQ(r.code, EXEC_COMPLETED);
        EXPECT_EQ(folder.read("inv.xml"), c.file);
        // kept() holds the decoded output in every case; where the file kept its old content, the
        // plugin printed just "x".
        EXPECT_EQ(output.kept(), c.file == "plugin's own" ? "x" : c.file);
    }
}

} // namespace
