/*
 * Reads members of a ZIP archive through pread on a caller's descriptor. kit_read_directory parses
 * the central directory, and check_local compares each member's local header with its directory
 * entry to yield a KitSpan. read_entry then picks a decoder by method and size. Each decoder
 * writes through a Checked wrapper that caps output at the recorded size, counts bytes and, on
 * request, computes the CRC-32; Checked::finish gives the verdict. The public functions turn
 * std::bad_alloc into an "out of memory" error, and whole-member decoding reuses thread_local
 * buffers and decoder states.
 */
#include "qr_common_utility/kit_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "util/file_io.h"
#include "util/little_endian.h"

namespace
{

using util::le16;
using util::le32;

// ZIP local file header signature; the fixed part of that header is 30 bytes, followed by the name
// and the extra field.
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
// Whole-member reads into memory (package.xml, Version.txt) stop here.
constexpr uint64_t kMaxMemberInMemory = 256ull << 20;
// A data descriptor follows the data when flag bit 3 is set: at most 24 bytes.
constexpr uint64_t kMaxDescriptor = 24;

// err may be null, as when kit_total_size only wants the verdict; the text is then dropped.
void set_err(std::string* err, std::string text)
{
    if (err)
        *err = std::move(text);
}

// Uses fstat rather than seeking, so the descriptor's offset stays untouched. A negative st_size
// is refused before the unsigned conversion.
std::optional<uint64_t> file_size(int fd, std::string* err)
{
    struct stat st {
    };
    if (fd < 0) {
        set_err(err, "invalid file handle");
        return std::nullopt;
    }
    if (::fstat(fd, &st) != 0) {
        set_err(err, std::string("cannot stat the file: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (st.st_size < 0) {
        set_err(err, "invalid file size");
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

using LocalInfo = KitSpan;

// bzip2 counts as supported here even though it is handed to libarchive rather than decoded in
// this file.
bool method_supported(uint16_t m)
{
    return m == kKitStored || m == kKitDeflate || m == kKitBzip2 || m == kKitZstd || m == kKitLzma || m == kKitXz;
}

// Checks that the member can be opened and returns where its data starts and how far reads for it
// may reach. Any mismatch between the local header and the directory entry refuses the member with
// a reason.
std::optional<LocalInfo> check_local(int fd, const KitDirectory& dir, const KitEntry& e, std::string* err)
{
    if (e.is_encrypted()) {
        set_err(err, "member is encrypted");
        return std::nullopt;
    }
    if (!method_supported(e.method)) {
        set_err(err, "unsupported compression method " + std::to_string(e.method));
        return std::nullopt;
    }
    // Header and name in one read: a matching local name has the directory's length.
    std::vector<unsigned char> buf(kLocalHeaderSize + e.name.size());
    const unsigned char* h = buf.data();
    // Written as a subtraction so that header_offset plus the read length cannot overflow. For
    // example, data_end 1000, header_offset 990 and a 5-byte name give 10 < 35, so the header is
    // refused.
    if (e.header_offset > dir.data_end || dir.data_end - e.header_offset < buf.size() ||
        !util::pread_exact(fd, buf.data(), buf.size(), e.header_offset) || le32(h) != kLocalHeaderSig) {
        set_err(err, "local header missing or damaged");
        return std::nullopt;
    }
    const uint16_t flags = le16(h + 6);
    const uint16_t name_len = le16(h + 26);
    const uint16_t extra_len = le16(h + 28);
    if (name_len != e.name.size() || std::memcmp(h + kLocalHeaderSize, e.name.data(), name_len) != 0) {
        set_err(err, "local header names a different member");
        return std::nullopt;
    }
    // Uses the local header's own extra length, which may differ from the directory's. For
    // example, header_offset 100, name 8, extra 20 gives data at 158.
    const uint64_t data_offset = e.header_offset + kLocalHeaderSize + name_len + extra_len;
    if (data_offset > dir.data_end || dir.data_end - data_offset < e.compressed_size) {
        set_err(err, "member data runs past the end of the archive");
        return std::nullopt;
    }
    // Flag bits 0 and 6 mark encryption in ZIP. The directory entry was already found unencrypted,
    // so a local header setting them disagrees with it.
    if (le16(h + 8) != e.method || (flags & 0x0041) != 0) {
        set_err(err, "local header disagrees with the central directory");
        return std::nullopt;
    }
    // Without bit 3 the local header carries the CRC and sizes itself. A size of 0xFFFFFFFF means
    // the real sizes sit in the ZIP64 extra field, so only the CRC is compared then.
    if ((flags & 0x0008) == 0) {
        const uint32_t crc = le32(h + 14), csize = le32(h + 18), usize = le32(h + 22);
        const bool zip64 = csize == 0xFFFFFFFF || usize == 0xFFFFFFFF;
        if (crc != e.crc32 || (!zip64 && (csize != e.compressed_size || usize != e.size))) {
            set_err(err, "local header disagrees with the central directory");
            return std::nullopt;
        }
    }
    LocalInfo info;
    info.data_offset = data_offset;
    const uint64_t after = data_offset + e.compressed_size;
    // With a data descriptor, up to 24 more bytes may follow the data, capped at data_end. Data
    // ending at 5000 with data_end 5010 gives 5010. The bzip2 path bounds libarchive's reads by
    // this value.
    info.window_end = (flags & 0x0008) ? std::min(dir.data_end, after + kMaxDescriptor) : after;
    return info;
}

// Stands between a decoder and the receiver: hands out no more room than
// the recorded size leaves, notices data beyond it, counts what arrives and
// computes its CRC when the reader verifies it.
class Checked
{
  public:
    Checked(KitOutput& out, const KitEntry& e, KitCrc mode) : out_(out), e_(e), verify_(mode == KitCrc::Verify) {}

    // Invariant: total_ never exceeds e_.size, so left cannot wrap.
    char* room(size_t* size)
    {
        const uint64_t left = e_.size - total_;
        // Once the recorded size is reached, the receiver is not asked for room. Any further
        // decoder output lands in spill_byte_ and is rejected at commit.
        if (left == 0) {
            // One more byte would be too many: decoded into a slot of our own.
            spill_ = true;
            *size = 1;
            return &spill_byte_;
        }
        spill_ = false;
        last_ = out_.room(size);
        if (!last_) {
            failure_ = "cannot store member data";
            return nullptr;
        }
        *size = static_cast<size_t>(std::min<uint64_t>(*size, left));
        return last_;
    }

    bool commit(size_t n)
    {
        if (n == 0)
            return true;
        if (spill_)
            return fail("member data exceeds its recorded size");
        // Hashes the bytes in the receiver's room before the receiver takes them over with commit.
        if (verify_)
            crc_ = kit_crc32(crc_, last_, n);
        total_ += n;
        // fail records its reason only if none was recorded and returns false, so this line yields
        // false with a reason.
        return out_.commit(n) || fail("cannot store member data");
    }

    // Compares against the remainder instead of adding to total_, so a huge n cannot overflow.
    bool put(const char* p, size_t n)
    {
        if (n > e_.size - total_)
            return fail("member data exceeds its recorded size");
        if (verify_)
            crc_ = kit_crc32(crc_, p, n);
        total_ += n;
        // An empty put is not forwarded to the receiver.
        return n == 0 || out_.put(p, n) || fail("cannot store member data");
    }

    // Keeps the first reason and returns false, so callers can write return out.fail(...).
    bool fail(std::string reason)
    {
        if (failure_.empty())
            failure_ = std::move(reason);
        return false;
    }

    // The reason of the first failure, or the verdict on a complete member.
    bool finish(std::string* err)
    {
        // Length is judged before the CRC, so a truncated member reports its shortness rather than
        // a CRC mismatch.
        if (failure_.empty() && total_ != e_.size)
            failure_ = "member data is shorter than its recorded size";
        if (failure_.empty() && verify_ && crc_ != e_.crc32)
            failure_ = "CRC mismatch";
        if (failure_.empty())
            return true;
        set_err(err, failure_);
        return false;
    }

  private:
    KitOutput& out_;
    const KitEntry& e_;
    bool verify_;
    uint64_t total_ = 0;
    // Stays 0 when the caller checks the CRC itself.
    uint32_t crc_ = 0;
    // The receiver memory from the last room call, which commit hashes from.
    char* last_ = nullptr;
    bool spill_ = false;
    char spill_byte_ = 0;
    std::string failure_;
};

// Adapts a KitSink: streamed data is decoded into a buffer of the adapter.
class SinkOutput : public KitOutput
{
  public:
    // For example, a 10-byte member gets a 10-byte buffer, an empty member 1 byte, and a large
    // member kKitReadWindow bytes.
    SinkOutput(const KitSink& sink, uint64_t size)
        : sink_(sink), cap_(static_cast<size_t>(std::clamp<uint64_t>(size, 1, kKitReadWindow)))
    {
    }
    char* room(size_t* size) override
    {
        // Allocated at the first room call. Whole-member reads only call put, which goes straight
        // to the sink and allocates nothing here.
        if (!buf_)
            buf_.reset(new char[cap_]);
        *size = cap_;
        return buf_.get();
    }
    bool commit(size_t n) override { return sink_(buf_.get(), n); }
    bool put(const char* data, size_t size) override { return sink_(data, size); }

  private:
    // Held by reference: the sink must outlive this adapter, as in kit_read_entry where both live
    // on the stack.
    const KitSink& sink_;
    size_t cap_;
    std::unique_ptr<char[]> buf_;
};

// Per-thread buffers and decoder states for whole-member reads: allocated
// once per thread, never larger than kKitWholeMemberLimit each, so that
// thousands of small members cost no allocation each.
struct Scratch {
    std::unique_ptr<char[]> in, out;
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater{
        nullptr, libdeflate_free_decompressor};
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> zstd{nullptr, ZSTD_freeDCtx};

    // One instance per thread, so concurrent whole-member reads on different threads use separate
    // buffers and decoder states.
    static Scratch& get()
    {
        thread_local Scratch scratch;
        return scratch;
    }
    // Both buffers are created on first use and kept for the thread's lifetime.
    char* input()
    {
        if (!in)
            in.reset(new char[kKitWholeMemberLimit]);
        return in.get();
    }
    char* output()
    {
        if (!out)
            out.reset(new char[kKitWholeMemberLimit]);
        return out.get();
    }
};

// Only methods with a one-shot decoder here qualify, and both sizes must fit the scratch buffers.
// A deflate member of 900 KiB content qualifies; one of 2 MiB is streamed.
bool fits_whole(const KitEntry& e)
{
    return (e.method == kKitStored || e.method == kKitDeflate || e.method == kKitZstd) &&
           e.size <= kKitWholeMemberLimit && e.compressed_size <= kKitWholeMemberLimit;
}

bool read_whole(int fd, const KitEntry& e, uint64_t data_offset, Checked& out)
{
    Scratch& s = Scratch::get();
    const size_t csize = static_cast<size_t>(e.compressed_size);
    const size_t size = static_cast<size_t>(e.size);
    char* in = s.input();
    if (!util::pread_exact(fd, in, csize, data_offset))
        return out.fail("member data cannot be read");
    // A stored member whose stored size differs from its recorded size is caught by put when
    // longer and by finish when shorter.
    if (e.method == kKitStored)
        return out.put(in, csize);
    char* dst = s.output();
    size_t produced = 0;
    if (e.method == kKitDeflate) {
        if (!s.inflater)
            s.inflater.reset(libdeflate_alloc_decompressor());
        if (!s.inflater)
            throw std::bad_alloc();
        size_t used = 0;
        // The output capacity is the recorded size, so content longer than recorded shows up as
        // LIBDEFLATE_INSUFFICIENT_SPACE. Shorter content is caught by finish.
        switch (libdeflate_deflate_decompress_ex(s.inflater.get(), in, csize, dst, size, &used, &produced)) {
        case LIBDEFLATE_SUCCESS:
            break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return out.fail("member data exceeds its recorded size");
        default:
            return out.fail("corrupt member data");
        }
    } else {
        if (!s.zstd)
            s.zstd.reset(ZSTD_createDCtx());
        if (!s.zstd)
            throw std::bad_alloc();
        // Decoding into exactly the recorded size makes dstSize_tooSmall the sign of content
        // longer than recorded.
        produced = ZSTD_decompressDCtx(s.zstd.get(), dst, size, in, csize);
        if (ZSTD_isError(produced))
            return out.fail(ZSTD_getErrorCode(produced) == ZSTD_error_dstSize_tooSmall
                                ? "member data exceeds its recorded size"
                                : std::string("Zstandard data damaged: ") + ZSTD_getErrorName(produced));
    }
    return out.put(dst, produced);
}

// Streams the member's stored data through windows of the file.
class Input
{
  public:
    // The window size is clamped as in SinkOutput: the stored size, at least 1, at most
    // kKitReadWindow.
    Input(int fd, uint64_t offset, uint64_t size)
        : fd_(fd), pos_(offset), end_(offset + size),
          buf_(new char[static_cast<size_t>(std::clamp<uint64_t>(size, 1, kKitReadWindow))]),
          cap_(static_cast<size_t>(std::clamp<uint64_t>(size, 1, kKitReadWindow)))
    {
    }
    bool done() const { return pos_ == end_; }
    // The next window; false when it cannot be read.
    bool next(const char** data, size_t* size)
    {
        // next is only called while done() is false; otherwise want would be 0.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(cap_, end_ - pos_));
        if (!util::pread_exact(fd_, buf_.get(), want, pos_))
            return false;
        pos_ += want;
        *data = buf_.get();
        *size = want;
        return true;
    }

  private:
    int fd_;
    uint64_t pos_, end_;
    std::unique_ptr<char[]> buf_;
    size_t cap_;
};

// Reads the stored bytes straight into the receiver's memory, a room-sized piece at a time.
bool stream_stored(int fd, const KitEntry& e, uint64_t data_offset, Checked& out)
{
    uint64_t pos = 0;
    while (pos < e.compressed_size) {
        size_t cap = 0;
        char* p = out.room(&cap);
        if (!p)
            return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(cap, e.compressed_size - pos));
        if (!util::pread_exact(fd, p, want, data_offset + pos))
            return out.fail("member data cannot be read");
        pos += want;
        if (!out.commit(want))
            return false;
    }
    return true;
}

bool stream_deflate(int fd, const KitEntry& e, uint64_t data_offset, Checked& out)
{
    z_stream z{};
    // A negative window size selects raw deflate without the zlib header, as ZIP stores it.
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::bad_alloc();
    // Ensures inflateEnd runs on every return, including the failure paths.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    Input input(fd, data_offset, e.compressed_size);
    for (;;) {
        if (z.avail_in == 0 && !input.done()) {
            const char* data = nullptr;
            size_t n = 0;
            if (!input.next(&data, &n))
                return out.fail("member data cannot be read");
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z.avail_in = static_cast<uInt>(n);
        }
        size_t cap = 0;
        char* p = out.room(&cap);
        if (!p)
            return false;
        z.next_out = reinterpret_cast<Bytef*>(p);
        // avail_out is a 32-bit uInt, so the room is capped at 1 GiB before the conversion.
        z.avail_out = static_cast<uInt>(std::min<size_t>(cap, 1u << 30));
        const uInt offered = z.avail_out;
        const int r = inflate(&z, Z_NO_FLUSH);
        // Commits whatever inflate wrote before looking at its result, so output produced before
        // an error still counts against the size.
        if (!out.commit(offered - z.avail_out))
            return false;
        if (r == Z_STREAM_END)
            return true;
        // No progress with all input used and none left means the deflate stream ended without its
        // end block.
        if (r == Z_BUF_ERROR && z.avail_in == 0 && input.done())
            return out.fail("member data is truncated");
        if (r != Z_OK && r != Z_BUF_ERROR)
            return out.fail(std::string("corrupt member data: ") + (z.msg ? z.msg : "inflate failed"));
    }
}

// Zstandard members are decoded here rather than by libarchive: its ZIP
// reader (3.6) misses the end of a Zstandard member whose last output chunk
// exactly fills its buffer (sizes that are multiples of 128 KiB) and reports
// it as truncated.
bool stream_zstd(int fd, const KitEntry& e, uint64_t data_offset, Checked& out)
{
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!dctx)
        throw std::bad_alloc();
    Input input(fd, data_offset, e.compressed_size);
    ZSTD_inBuffer in{nullptr, 0, 0};
    // Starts nonzero so an empty input is not taken for a complete frame.
    size_t last = 1; // 0 once a frame is complete
    for (;;) {
        if (in.pos == in.size && !input.done()) {
            const char* data = nullptr;
            size_t n = 0;
            if (!input.next(&data, &n))
                return out.fail("member data cannot be read");
            in = {data, n, 0};
        }
        size_t cap = 0;
        char* p = out.room(&cap);
        if (!p)
            return false;
        ZSTD_outBuffer o{p, cap, 0};
        last = ZSTD_decompressStream(dctx.get(), &o, &in);
        if (ZSTD_isError(last))
            return out.fail(std::string("Zstandard data damaged: ") + ZSTD_getErrorName(last));
        if (!out.commit(o.pos))
            return false;
        // If output filled the room exactly and last is not 0, the loop runs again, letting the
        // decoder flush and report the frame end. If input remains after a frame ends, the next
        // call starts the following frame.
        const bool input_used = in.pos == in.size && input.done();
        if (input_used && last == 0)
            return true;
        // Room left over with all input used: the decoder waits for more.
        if (input_used && o.pos < o.size)
            return out.fail("Zstandard data truncated");
    }
}

// An LZMA or XZ decoder never takes more memory than this (64 MiB
// dictionaries, the largest common writers use, fit).
constexpr uint64_t kLzmaMemLimit = 256ull << 20;

// LZMA_MEM_ERROR becomes std::bad_alloc so that it is reported as "out of memory".
std::string lzma_reason(lzma_ret r)
{
    switch (r) {
    case LZMA_MEM_ERROR:
        throw std::bad_alloc();
    case LZMA_MEMLIMIT_ERROR:
        return "needs more memory than allowed";
    case LZMA_OPTIONS_ERROR:
        return "unsupported options";
    case LZMA_UNSUPPORTED_CHECK:
        return "unsupported integrity check";
    case LZMA_FORMAT_ERROR:
    case LZMA_DATA_ERROR:
        return "data damaged";
    case LZMA_BUF_ERROR:
        return "data truncated";
    default:
        return "decoder error " + std::to_string(static_cast<int>(r));
    }
}

// Runs a set-up liblzma decoder over the stored data from data_offset on.
bool stream_lzma_data(lzma_stream& z, int fd, uint64_t data_offset, uint64_t data_size, const char* format,
                      Checked& out)
{
    // Takes over z: lzma_end runs on every return.
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> end(&z, lzma_end);
    Input input(fd, data_offset, data_size);
    for (;;) {
        // In the LZMA path the made-up header is still pending on entry, so the first file window
        // is read only after the decoder has consumed it.
        if (z.avail_in == 0 && !input.done()) {
            const char* data = nullptr;
            size_t n = 0;
            if (!input.next(&data, &n))
                return out.fail("member data cannot be read");
            z.next_in = reinterpret_cast<const uint8_t*>(data);
            z.avail_in = n;
        }
        size_t cap = 0;
        char* p = out.room(&cap);
        if (!p)
            return false;
        z.next_out = reinterpret_cast<uint8_t*>(p);
        z.avail_out = cap;
        // FINISH once all input is in: a stream that needs more is truncated.
        const lzma_ret r = lzma_code(&z, z.avail_in == 0 && input.done() ? LZMA_FINISH : LZMA_RUN);
        if (!out.commit(cap - z.avail_out))
            return false;
        if (r == LZMA_STREAM_END)
            return true;
        // Checked before the generic case so that truncation gets the plain message.
        if (r == LZMA_BUF_ERROR && z.avail_in == 0 && input.done())
            return out.fail("member data is truncated");
        if (r != LZMA_OK)
            return out.fail(std::string(format) + " " + lzma_reason(r));
    }
}

// ZIP's LZMA members: a 4-byte header (version, properties length), the
// 5 property bytes, then raw LZMA data, ending at the recorded size or (flag
// bit 1) at an end marker. They are decoded as the .lzma format, whose header
// carries the same properties and the size.
bool stream_lzma(int fd, const KitEntry& e, uint64_t data_offset, Checked& out)
{
    unsigned char head[9];
    // Nine bytes are the 4-byte ZIP LZMA header plus the 5 property bytes.
    if (e.compressed_size < sizeof head || !util::pread_exact(fd, head, sizeof head, data_offset))
        return out.fail("LZMA data truncated");
    // The properties length field must be 5.
    if (le16(head + 2) != 5)
        return out.fail("LZMA data damaged");
    // No match reaches further back than the content is long: the dictionary
    // never needs to be larger, which bounds the memory a member can claim.
    uint32_t dict = le32(head + 5);
    // For example, a declared 8 MiB dictionary for 10 KiB of content becomes 10240 bytes; for 100
    // bytes of content it becomes 4096.
    dict = static_cast<uint32_t>(std::min<uint64_t>(dict, std::max<uint64_t>(e.size, 4096)));
    // With flag bit 1 the size is unknown, written as all ones, and the decoder then expects an
    // end marker.
    const uint64_t size = (e.flags & 0x0002) ? UINT64_MAX : e.size;
    // A .lzma header: the properties byte, the dictionary size in 4 little-endian bytes, then the
    // content size in 8 little-endian bytes.
    unsigned char alone[13];
    alone[0] = head[4];
    for (int i = 0; i < 4; ++i)
        alone[1 + i] = static_cast<unsigned char>(dict >> (8 * i));
    for (int i = 0; i < 8; ++i)
        alone[5 + i] = static_cast<unsigned char>(size >> (8 * i));
    lzma_stream z = LZMA_STREAM_INIT;
    const lzma_ret r = lzma_alone_decoder(&z, kLzmaMemLimit);
    if (r != LZMA_OK) {
        lzma_end(&z);
        return out.fail("LZMA " + lzma_reason(r));
    }
    // The made-up header goes in first, then the raw data.
    z.next_in = alone;
    z.avail_in = sizeof alone;
    // The raw LZMA data begins right after the 9 header bytes.
    return stream_lzma_data(z, fd, data_offset + sizeof head, e.compressed_size - sizeof head, "LZMA", out);
}

// XZ members hold a whole .xz stream with its own integrity check.
bool stream_xz(int fd, const KitEntry& e, uint64_t data_offset, Checked& out)
{
    lzma_stream z = LZMA_STREAM_INIT;
    // The .xz stream's own integrity check is verified by liblzma in addition to the ZIP CRC in
    // Checked.
    const lzma_ret r = lzma_stream_decoder(&z, kLzmaMemLimit, 0);
    if (r != LZMA_OK) {
        lzma_end(&z);
        return out.fail("XZ " + lzma_reason(r));
    }
    return stream_lzma_data(z, fd, data_offset, e.compressed_size, "XZ", out);
}

// libarchive reads the member through this window of the file.
struct Window {
    int fd;
    uint64_t pos;
    uint64_t end;
    std::unique_ptr<char[]> buf;
    size_t cap;
};

// Returning 0 once pos reaches end tells libarchive the input is exhausted. Reads interrupted by a
// signal are retried, and short reads are passed on as they are.
la_ssize_t window_read(archive* a, void* ud, const void** out)
{
    auto* w = static_cast<Window*>(ud);
    if (w->pos >= w->end)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(w->cap, w->end - w->pos));
    ssize_t n;
    do {
        n = ::pread(w->fd, w->buf.get(), want, static_cast<off_t>(w->pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        archive_set_error(a, errno, "read error");
        return -1;
    }
    w->pos += static_cast<uint64_t>(n);
    *out = w->buf.get();
    return n;
}

// The skip is clamped to the window. pos 900, end 1000 and a request of 500 skip 100, and 100 is
// reported.
la_int64_t window_skip(archive*, void* ud, la_int64_t request)
{
    auto* w = static_cast<Window*>(ud);
    if (request <= 0)
        return 0;
    const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(request), w->end - std::min(w->pos, w->end));
    w->pos += step;
    return static_cast<la_int64_t>(step);
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_reason(archive* a, const char* fallback)
{
    const char* s = archive_error_string(a);
    return s && *s ? s : fallback;
}

// bzip2 members, rare in packages, go through libarchive; the CRC is ours.
bool read_bzip2(int fd, const KitEntry& e, const KitSpan& local, Checked& out)
{
    Window w;
    w.fd = fd;
    // Starts at the local header because libarchive's streamable ZIP reader parses that header
    // itself.
    w.pos = e.header_offset;
    w.end = local.window_end;
    // Buffer sized to the window, between 4 KiB and 1 MiB.
    w.cap = static_cast<size_t>(std::clamp<uint64_t>(w.end - w.pos, 4096, 1u << 20));
    w.buf.reset(new char[w.cap]);

    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a)
        throw std::bad_alloc();
    archive_read_support_format_zip_streamable(a.get());
    // libarchive's CRC check is switched off because Checked computes and compares the CRC.
    if (archive_read_set_format_option(a.get(), "zip", "ignorecrc32", "1") != ARCHIVE_OK)
        return out.fail(archive_reason(a.get(), "cannot set up the reader"));
    if (archive_read_open2(a.get(), &w, nullptr, window_read, window_skip, nullptr) != ARCHIVE_OK)
        return out.fail(archive_reason(a.get(), "cannot open member"));
    archive_entry* ae = nullptr;
    // A warning here is only about converting the name, which is not used.
    if (archive_read_next_header(a.get(), &ae) < ARCHIVE_WARN)
        return out.fail(archive_reason(a.get(), "cannot read member header"));
    uint64_t total = 0;
    for (;;) {
        const void* block = nullptr;
        size_t len = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(a.get(), &block, &len, &offset);
        // End of data returns true; finish still checks the length and the CRC.
        if (r == ARCHIVE_EOF)
            return true;
        // ARCHIVE_WARN carries a wrong size: the member is not usable.
        if (r != ARCHIVE_OK)
            return out.fail(archive_reason(a.get(), "corrupt member data"));
        // Each block must continue where the last ended; holes or reordering are refused.
        if (offset < 0 || static_cast<uint64_t>(offset) != total)
            return out.fail("member data out of order");
        if (!out.put(static_cast<const char*>(block), len))
            return false;
        total += len;
    }
}

// A span from kit_check_entry skips the second read of the local header. The decoders' return
// values are not needed: each failure path records its reason in Checked, and finish reports it
// along with short data and CRC mismatches.
bool read_entry(int fd, const KitDirectory& dir, const KitEntry& e, KitOutput& target, std::string* err,
                const KitSpan* span, KitCrc crc_mode)
{
    auto local = span ? std::optional<KitSpan>(*span) : check_local(fd, dir, e, err);
    if (!local)
        return false;
    Checked out(target, e, crc_mode);
    // Small stored, deflate and Zstandard members take the one-piece path before the
    // method-specific streaming paths.
    if (fits_whole(e))
        read_whole(fd, e, local->data_offset, out);
    else if (e.method == kKitStored)
        stream_stored(fd, e, local->data_offset, out);
    else if (e.method == kKitDeflate)
        stream_deflate(fd, e, local->data_offset, out);
    else if (e.method == kKitZstd)
        stream_zstd(fd, e, local->data_offset, out);
    else if (e.method == kKitLzma)
        stream_lzma(fd, e, local->data_offset, out);
    else if (e.method == kKitXz)
        stream_xz(fd, e, local->data_offset, out);
    else
        read_bzip2(fd, e, *local, out);
    return out.finish(err);
}

} // namespace

std::optional<KitDirectory> kit_read_directory(int fd, std::string* err)
{
    const auto size = file_size(fd, err);
    if (!size)
        return std::nullopt;
    // The file size bounds the parser, which reads through pread and leaves the descriptor's
    // offset alone.
    return parse_zip_directory(
        *size, [fd](uint64_t offset, void* out, size_t len) { return util::pread_exact(fd, out, len, offset); }, err);
}

bool kit_check_entry(int fd, const KitDirectory& dir, const KitEntry& entry, std::string* err, KitSpan* span)
{
    // check_local allocates the header buffer, so allocation failure is caught here.
    try {
        const auto local = check_local(fd, dir, entry, err);
        if (local && span)
            *span = *local;
        return local.has_value();
    } catch (const std::bad_alloc&) {
        set_err(err, "out of memory");
        return false;
    }
}

bool kit_read_entry(int fd, const KitDirectory& dir, const KitEntry& entry, KitOutput& out, std::string* err,
                    const KitSpan* span, KitCrc crc)
{
    try {
        return read_entry(fd, dir, entry, out, err, span, crc);
    } catch (const std::bad_alloc&) {
        set_err(err, "out of memory");
        return false;
    }
}

bool kit_read_entry(int fd, const KitDirectory& dir, const KitEntry& entry, const KitSink& sink, std::string* err,
                    const KitSpan* span, KitCrc crc)
{
    // The adapter's buffer is sized from the recorded size of the entry.
    SinkOutput out(sink, entry.size);
    return kit_read_entry(fd, dir, entry, out, err, span, crc);
}

uint32_t kit_crc32(uint32_t crc, const void* data, size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

// Copies in room-sized pieces: 10 bytes with rooms of 4 go as 4, 4 and 2. It stops at the first
// refusal.
bool KitOutput::put(const char* data, size_t size)
{
    while (size > 0) {
        size_t cap = 0;
        char* p = room(&cap);
        if (!p)
            return false;
        const size_t n = std::min(cap, size);
        std::memcpy(p, data, n);
        if (!commit(n))
            return false;
        data += n;
        size -= n;
    }
    return true;
}

std::optional<std::vector<KitMember>> kit_list_members(int fd, std::string* err)
{
    auto dir = kit_read_directory(fd, err);
    if (!dir)
        return std::nullopt;
    std::vector<KitMember> out;
    out.reserve(dir->entries.size());
    // Names are moved out of the directory, which is dropped at return.
    for (auto& e : dir->entries)
        out.push_back({std::move(e.name), e.size});
    return out;
}

std::optional<std::string> kit_read_member(int fd, std::string_view name, bool* found, std::string* err)
{
    if (found)
        *found = false;
    auto dir = kit_read_directory(fd, err);
    if (!dir)
        return std::nullopt;
    // Linear search; the first entry with an equal name is used.
    for (const auto& e : dir->entries) {
        if (e.name != name)
            continue;
        if (found)
            *found = true;
        // The recorded size is checked before decoding. Checked then holds the content to that
        // size, so the string cannot grow past this limit.
        if (e.size > kMaxMemberInMemory) {
            set_err(err, "member too large to read into memory");
            return std::nullopt;
        }
        try {
            std::string data;
            // The reservation is capped at 1 MiB so that a large recorded size is not claimed up
            // front; the string grows as data arrives.
            data.reserve(static_cast<size_t>(std::min<uint64_t>(e.size, 1u << 20)));
            const bool ok = kit_read_entry(
                fd, *dir, e,
                [&](const char* p, size_t n) {
                    data.append(p, n);
                    return true;
                },
                err);
            if (!ok)
                return std::nullopt;
            return data;
        } catch (const std::bad_alloc&) {
            set_err(err, "out of memory");
            return std::nullopt;
        }
    }
    // No entry matched: *found stays false and err is left unset.
    return std::nullopt;
}

std::optional<uint64_t> kit_total_size(int fd, std::string* err)
{
    auto dir = kit_read_directory(fd, err);
    if (!dir)
        return std::nullopt;
    uint64_t total = 0;
    for (const auto& e : dir->entries) {
        // Members that cannot be opened are skipped silently, since err is null.
        if (!kit_check_entry(fd, *dir, e, nullptr))
            continue;
        // Saturates instead of wrapping: a total of UINT64_MAX - 5 plus a size of 10 gives
        // UINT64_MAX.
        total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
    }
    return total;
}
