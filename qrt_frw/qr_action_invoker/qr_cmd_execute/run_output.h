#pragma once
// What a plugin run does with the plugin's standard output while it arrives:
// decoded as UTF-8 (invalid sequences become U+FFFD), written straight into
// the redirect file, and kept in memory only as far as the run needs it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/child_process.h"
#include "util/unique_fd.h"

// Log copies of plugin output stop here, so a flooding plugin cannot fill the log folder.
inline constexpr size_t kLogCopyLimit = size_t{4} << 20;

// text cut to kLogCopyLimit bytes (at a character boundary) plus a marker
// naming how many of total_bytes were left out; text itself when it all fits.
std::string log_copy(std::string_view text, uint64_t total_bytes);
inline std::string log_copy(std::string_view text)
{
    return log_copy(text, text.size());
}

// log_copy of a file's beginning, without reading more of it; nullopt when it cannot be opened.
std::optional<std::string> log_copy_of_file(const std::string& path);

// Incremental UTF-8 decoding with replacement: each maximal ill-formed
// subsequence becomes one U+FFFD; a sequence split between two chunks is joined.
class Utf8Sanitizer
{
  public:
    using Emit = std::function<void(std::string_view)>;
    void feed(std::string_view bytes, const Emit& emit);
    void finish(const Emit& emit); // a truncated sequence at the very end becomes U+FFFD

  private:
    std::string pending_; // start of a sequence cut off at the end of the last chunk
};

// The most output keep_all holds (a result document is far smaller).
inline constexpr size_t kKeepAllLimit = size_t{8} << 20;

class RunOutput : public util::OutputSink
{
  public:
    // redirect_file: where the decoded output goes ("" for nowhere); it is
    // created or truncated only once the output has reached write_threshold
    // bytes, so a shorter output leaves the file alone. keep_all keeps the
    // whole decoded output in memory; otherwise only the log copy's share.
    RunOutput(std::string redirect_file, uint64_t write_threshold, bool keep_all);

    void write(std::string_view bytes) override;
    // Ends decoding and closes the file; logs "Write to {file} file failed" after a failed write.
    void finish();

    uint64_t size() const { return size_; } // bytes of decoded output
    const std::string& kept() const { return kept_; }
    // keep_all gave up: the output outgrew kKeepAllLimit, kept() holds its beginning only.
    bool overflowed() const { return overflowed_; }
    std::string take_kept() { return std::move(kept_); }

  private:
    void take(std::string_view decoded);

    std::string file_;
    uint64_t threshold_;
    bool keep_all_;
    Utf8Sanitizer decoder_;
    std::string kept_;
    uint64_t size_ = 0;
    util::UniqueFd fd_;
    bool write_failed_ = false;
    bool overflowed_ = false;
};
