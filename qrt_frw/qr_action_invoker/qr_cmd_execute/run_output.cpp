#include "qr_action_invoker/qr_cmd_execute/run_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qr_logger/logger.h"
#include "util/file_io.h"
#include "util/utf8.h"

namespace
{

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr size_t kSmallOutput = size_t{64} << 10;

// Length of the sequence a lead byte starts and the allowed range of its
// second byte; 0 for a byte that cannot start one.
struct Lead {
    size_t length;
    unsigned char low, high;
};

Lead lead_of(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes one character or one ill-formed subsequence at p. Returns the bytes
// consumed, or 0 when the available bytes are a valid but unfinished start.
size_t decode_one(const unsigned char* p, size_t n, std::string& out)
{
    const Lead lead = lead_of(p[0]);
    if (lead.length == 0) {
        out += kReplacement;
        return 1;
    }
    for (size_t k = 1; k < lead.length; ++k) {
        if (k >= n)
            return 0;
        const unsigned char lo = k == 1 ? lead.low : 0x80, hi = k == 1 ? lead.high : 0xBF;
        if (p[k] < lo || p[k] > hi) {
            out += kReplacement;
            return k;
        }
    }
    out.append(reinterpret_cast<const char*>(p), lead.length);
    return lead.length;
}

// Where a chunk's unfinished last sequence starts (n when it has none).
size_t unfinished_tail(const unsigned char* p, size_t n)
{
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char b = p[n - back];
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const Lead lead = lead_of(b);
        return lead.length > back ? n - back : n;
    }
    return n;
}

} // namespace

std::string log_copy(std::string_view text, uint64_t total_bytes)
{
    if (total_bytes <= kLogCopyLimit && text.size() == total_bytes)
        return std::string(text);
    size_t cut = std::min(text.size(), kLogCopyLimit);
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "\n[... " + std::to_string(total_bytes - cut) +
           " more bytes of plugin output left out of the log]";
}

std::optional<std::string> log_copy_of_file(const std::string& path)
{
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {
    };
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    // The share and a character's worth: log_copy cuts at a character boundary.
    std::string head(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kLogCopyLimit + 4), '\0');
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    return log_copy(head, std::max<uint64_t>(static_cast<uint64_t>(st.st_size), got));
}

void Utf8Sanitizer::feed(std::string_view bytes, const Emit& emit)
{
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    std::string slow;
    // Complete the sequence the last chunk ended in.
    while (!pending_.empty() && i < n) {
        const size_t had = pending_.size();
        const size_t want = std::max<size_t>(lead_of(static_cast<unsigned char>(pending_[0])).length, had + 1);
        const size_t add = std::min(want - had, n - i);
        std::string joined = pending_ + std::string(bytes.substr(i, add));
        const size_t used = decode_one(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), slow);
        if (used == 0) { // still unfinished: the chunk was too short
            pending_ = std::move(joined);
            i = n;
            break;
        }
        pending_.clear();
        if (used < had) // cannot happen for a valid start, kept for safety
            pending_ = joined.substr(used, had - used);
        else
            i += used - had;
    }
    if (!slow.empty())
        emit(slow);
    if (i >= n)
        return;
    const size_t end = i + unfinished_tail(p + i, n - i);
    const std::string_view body = bytes.substr(i, end - i);
    if (util::is_valid_utf8(body)) {
        if (!body.empty())
            emit(body);
    } else {
        slow.clear();
        slow.reserve(body.size() + body.size() / 2);
        size_t at = i;
        while (at < end) {
            size_t run = at;
            while (run < end && p[run] < 0x80)
                ++run;
            slow.append(reinterpret_cast<const char*>(p + at), run - at);
            at = run;
            if (at < end) {
                const size_t used = decode_one(p + at, end - at, slow);
                at += used ? used : end - at; // an unfinished start inside the body is ill-formed
                if (used == 0)
                    slow += kReplacement;
            }
        }
        emit(slow);
    }
    pending_.assign(bytes.substr(end));
}

void Utf8Sanitizer::finish(const Emit& emit)
{
    if (!pending_.empty())
        emit(kReplacement);
    pending_.clear();
}

RunOutput::RunOutput(std::string redirect_file, uint64_t write_threshold, bool keep_all)
    : file_(std::move(redirect_file)), threshold_(write_threshold), keep_all_(keep_all)
{
}

void RunOutput::write(std::string_view bytes)
{
    decoder_.feed(bytes, [this](std::string_view decoded) { take(decoded); });
}

void RunOutput::take(std::string_view decoded)
{
    size_ += decoded.size();
    // Beyond the log copy's share (and a character's worth), only keep_all keeps bytes.
    constexpr size_t kShare = kLogCopyLimit + 4;
    if (keep_all_ && kept_.size() + decoded.size() > kKeepAllLimit) {
        // Too big for a result document: from here on only the log copy's share.
        keep_all_ = false;
        overflowed_ = true;
        kept_.resize(std::min(kept_.size(), kShare));
        kept_.shrink_to_fit();
    }
    if (keep_all_) {
        kept_.append(decoded);
    } else if (kept_.size() < kShare) {
        const std::string_view part = decoded.substr(0, kShare - kept_.size());
        // Once the output is no longer small, the whole share in one allocation:
        // growing by doubling would copy a flood's first MiBs several times.
        if (kept_.size() + part.size() > std::max(kept_.capacity(), kSmallOutput))
            kept_.reserve(kShare);
        kept_.append(part);
    }
    if (file_.empty() || write_failed_)
        return;
    if (!fd_) {
        if (size_ < threshold_)
            return;
        // Never through a link or into a FIFO the plugin put at the name.
        std::string error;
        fd_ = util::create_file_at(AT_FDCWD, file_, 0666, &error);
        if (!fd_) {
            write_log(error);
            file_.clear(); // a file that cannot be created is passed over
            return;
        }
        // Everything before the threshold is still in kept_.
        const std::string_view earlier = std::string_view(kept_).substr(0, size_ - decoded.size());
        if (!util::write_all(fd_.get(), earlier))
            write_failed_ = true;
    }
    if (!write_failed_ && !util::write_all(fd_.get(), decoded))
        write_failed_ = true;
}

void RunOutput::finish()
{
    decoder_.finish([this](std::string_view decoded) { take(decoded); });
    if (write_failed_)
        write_log("Write to " + file_ + " file failed");
    fd_.reset();
}
