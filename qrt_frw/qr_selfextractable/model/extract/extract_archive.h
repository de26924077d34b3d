#pragma once
// Extraction of a whole appended archive into a folder. Works on any
// descriptor, so tests run it on generated archives; `extract` (extract.h)
// runs it on the program file.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One value per extraction attempt; extract_result_text gives the logged text.
enum class ExtractResult {
    Success,
    DestinationNotDirectory,
    ArchiveOpenFailed,
    KitFileOpenFailed,
    ExecutablePathFailed,
    ExtractFailed,
    FileNotFound,
};

const char* extract_result_text(ExtractResult result);

struct ExtractOptions {
    unsigned threads = 0; // 0: chosen from the archive and the machine
    // Polled between data blocks; true ends the extraction early as a
    // failure. Empty: a termination signal stops it (termination.h).
    std::function<bool()> stop;
};

// What an extraction did beyond writing the members as they are.
struct ExtractSummary {
    size_t as_regular_files = 0; // links and special files, written as regular files
};

// Extracts every member of the ZIP archive in fd into the existing directory
// target. All member names and headers are checked before anything is
// written; files are written without a name (under a temporary one where the
// filesystem has no unnamed files) and named when complete, never beyond
// their recorded size, never through a symbolic link, and without
// setuid/setgid bits. Directory members and parents are created
// as needed. On failure, members already completed stay; none is left half
// written. Reasons for a failure are appended to *notes (for the log).
// Folders are recognised by a trailing "/", their Unix mode or their MS-DOS
// attribute; names from Windows archivers may separate with a backslash.
ExtractResult extract_archive(int fd, const std::string& target, std::vector<std::string>* notes,
                              const ExtractOptions& options = {}, ExtractSummary* summary = nullptr);
