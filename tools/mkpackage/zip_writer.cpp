/*
 * Writes a ZIP archive without ZIP64 into an open descriptor from a given start offset. It uses
 * pwrite at explicit offsets, so each member's local header is written after its data, once sizes
 * and CRC are known. In Deflate mode files are queued: queue_deflate reads pieces into a
 * DeflatePool, and drain writes finished pieces in member order, giving a member its offset only
 * when the one before it is complete. Other modes first drain the queue, then compress with
 * Zstandard on the spot. Members that do not shrink are rewritten stored, and finish appends the
 * central directory and end record.
 */
#include "mkpackage/zip_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "util/unique_fd.h"
#include "util/utf8.h"

namespace
{

constexpr uint64_t kMax32 = 0xFFFFFFFEull; // larger values would need ZIP64
constexpr size_t kChunk = 1 << 18;
// Unix as host lets the upper 16 bits of the external attributes carry the st_mode type and
// permission bits that add_folder and add_file put there.
constexpr uint16_t kMadeBy = (3 << 8) | 30;            // Unix, ZIP 3.0
// DOS dates pack years since 1980 from bit 9, the month in bits 5 to 8 and the day in bits 0 to 4:
// 0, 1 and 1 give 33.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01, a fixed time stamp
constexpr uint16_t kDosTime = 0;

// Little-endian, as every ZIP field is; only the low 16 bits of v are kept.
void put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// Only the low 32 bits are written; callers keep offsets and sizes at or below kMax32 first.
void put32(std::string& s, uint64_t v)
{
    put16(s, static_cast<uint32_t>(v & 0xFFFF));
    put16(s, static_cast<uint32_t>((v >> 16) & 0xFFFF));
}

// Minimum extractor version times ten: deflate (8) needs 2.0, bzip2 (12) 4.6, Zstandard (93) 6.3,
// stored or anything else 1.0.
uint16_t version_needed(uint16_t method)
{
    switch (method) {
    case 8:
        return 20;
    case 12:
        return 46;
    case 93:
        return 63;
    default:
        return 10;
    }
}

uint16_t name_flags(const std::string& name)
{
    bool ascii = true;
    for (unsigned char c : name)
        ascii = ascii && c < 0x80;
    // Pure-ASCII names and names that are not valid UTF-8 both get no flag.
    return !ascii && util::is_valid_utf8(name) ? 0x0800 : 0; // bit 11: the name is UTF-8
}

ssize_t read_some(int fd, void* buf, size_t len)
{
    ssize_t n;
    do {
        // Retries reads a signal interrupted; 0 is end of file, and a negative result leaves errno
        // for the caller.
        n = ::read(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

// pos_ is where the next member starts; start lets the archive follow bytes already in the file.
ZipWriter::ZipWriter(int out, uint64_t start, ZipMethod method) : out_(out), pos_(start), method_(method) {}

ZipWriter::~ZipWriter() = default;

bool ZipWriter::write_at(uint64_t offset, const void* data, size_t len, std::string* err)
{
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::pwrite(out_, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop forever, so it is reported as ENOSPC.
        if (n <= 0) {
            *err = std::string("cannot write the output file: ") + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ZipWriter::write_local_header(const Entry& e, std::string* err)
{
    // 30 fixed bytes (4+2+2+2+2+2+4+4+4+2+2), then the name and no extra field: the 30 that
    // data_offset adds to a member's offset.
    std::string h;
    put32(h, 0x04034b50);
    put16(h, version_needed(e.method));
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, kDosTime);
    put16(h, kDosDate);
    put32(h, e.crc);
    put32(h, e.compressed);
    put32(h, e.size);
    put16(h, static_cast<uint32_t>(e.name.size()));
    put16(h, 0);
    h += e.name;
    return write_at(e.offset, h.data(), h.size(), err);
}

bool ZipWriter::add_folder(const std::string& name, mode_t mode, std::string* err)
{
    // 0xFFFE keeps the 16-bit entry count of the end record below 0xFFFF, and the name length must
    // fit its 16-bit field.
    if (entries_.size() + pending_.size() >= 0xFFFE || name.size() > 0xFFFF) {
        *err = "package too large for a ZIP archive without ZIP64";
        return false;
    }
    Pending p;
    p.folder = true;
    p.e.name = name;
    p.e.flags = name_flags(name);
    p.e.attributes = (static_cast<uint32_t>(S_IFDIR | (mode & 0777)) << 16) | 0x10; // 0x10: MS-DOS folder
    pending_.push_back(std::move(p));
    // Folders wait in the same queue as deflated files, so members keep the order they were added
    // in.
    return drain(Drain::Ready, err);
}

bool ZipWriter::store(int in, uint64_t data_offset, Entry& e, std::string* err)
{
    // Rewinds the descriptor already read once; the copy overwrites the compressed data at the
    // same data offset.
    if (::lseek(in, 0, SEEK_SET) != 0) {
        *err = std::string("cannot read ") + e.name + ": " + std::strerror(errno);
        return false;
    }
    std::unique_ptr<char[]> buf(new char[kChunk]);
    uint64_t done = 0;
    // zlib's initial value, 0, which is also where queue_deflate's libdeflate_crc32 starts.
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    for (;;) {
        ssize_t n = read_some(in, buf.get(), kChunk);
        if (n < 0) {
            *err = std::string("cannot read ") + e.name + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        if (!write_at(data_offset + done, buf.get(), static_cast<size_t>(n), err))
            return false;
        crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(buf.get()), static_cast<uInt>(n)));
        done += static_cast<uint64_t>(n);
    }
    // The checksum is the first read's: bytes that differ in this one would
    // be stored under it, and every extraction would refuse the member.
    if (done != e.size || crc != e.crc) {
        *err = e.name + " changed while it was being read";
        return false;
    }
    e.method = 0;
    e.compressed = done;
    return true;
}

bool ZipWriter::zstd_into(int in, uint64_t data_offset, Entry& e, std::string* err)
{
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), e.size))) {
        *err = "cannot start Zstandard";
        return false;
    }
    std::unique_ptr<char[]> inbuf(new char[kChunk]), outbuf(new char[kChunk]);
    uint64_t written = 0, read_total = 0;
    uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    for (bool eof = false; !eof;) {
        ssize_t n = read_some(in, inbuf.get(), kChunk);
        if (n < 0) {
            *err = std::string("cannot read ") + e.name + ": " + std::strerror(errno);
            return false;
        }
        // End of input is declared once a read returns nothing or the total reaches the fstat
        // size; a chunk taking it past that size is rejected below.
        eof = n == 0 || read_total + static_cast<uint64_t>(n) >= e.size;
        crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(inbuf.get()), static_cast<uInt>(n)));
        read_total += static_cast<uint64_t>(n);
        if (read_total > e.size) {
            *err = e.name + " changed while it was being read";
            return false;
        }
        ZSTD_inBuffer input{inbuf.get(), static_cast<size_t>(n), 0};
        for (;;) {
            ZSTD_outBuffer output{outbuf.get(), kChunk, 0};
            // With ZSTD_e_end the loop repeats until left is 0, the frame fully flushed; otherwise
            // until this chunk's input is consumed.
            const size_t left = ZSTD_compressStream2(cctx.get(), &output, &input, eof ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                *err = std::string("Zstandard failed: ") + ZSTD_getErrorName(left);
                return false;
            }
            if (!write_at(data_offset + written, outbuf.get(), output.pos, err))
                return false;
            written += output.pos;
            if (eof ? left == 0 : input.pos == input.size)
                break;
        }
    }
    if (read_total != e.size) {
        *err = e.name + " changed while it was being read";
        return false;
    }
    // An empty skippable frame closes every member: libarchive 3.6 (bsdtar)
    // otherwise misses the end of a member whose size is a multiple of
    // 128 KiB and calls it truncated. Every Zstandard decoder skips it.
    static const unsigned char kSkippable[8] = {0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0};
    if (!write_at(data_offset + written, kSkippable, sizeof kSkippable, err))
        return false;
    written += sizeof kSkippable;
    // e.crc is set here, so a following store compares its second read with this first one.
    e.method = 93;
    e.crc = crc;
    e.compressed = written;
    return true;
}

bool ZipWriter::add_file(const std::string& name, const std::string& path, mode_t mode, std::string* err)
{
    // Without blocking: a file swapped for a pipe since the folder was looked at must not hold the build.
    util::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat kind {
    };
    if (!in || ::fstat(in.get(), &kind) != 0) {
        *err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(kind.st_mode)) {
        *err = path + ": not a regular file";
        return false;
    }
    // Deflate members are written later by drain; the Zstandard path writes at pos_ at once, so
    // every queued member must be finished first.
    if (method_ == ZipMethod::Deflate)
        return queue_deflate(name, path, std::move(in), mode, err);
    if (!drain(Drain::All, err))
        return false;
    struct stat st {
    };
    if (::fstat(in.get(), &st) != 0) {
        *err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (pos_ > kMax32 || static_cast<uint64_t>(st.st_size) > kMax32 || entries_.size() >= 0xFFFE ||
        name.size() > 0xFFFF) {
        *err = "package too large for a ZIP archive without ZIP64";
        return false;
    }
    Entry e;
    e.name = name;
    e.flags = name_flags(name);
    e.offset = pos_;
    e.size = static_cast<uint64_t>(st.st_size);
    e.attributes = static_cast<uint32_t>(S_IFREG | (mode & 0777)) << 16;
    // Data starts after the 30-byte local header and the name; the header is written once data and
    // CRC are known.
    const uint64_t data_offset = pos_ + 30 + name.size();
    bool ok = zstd_into(in.get(), data_offset, e, err);
    // Data that does not shrink is stored as it is.
    if (ok && e.compressed >= e.size)
        ok = store(in.get(), data_offset, e, err);
    if (!ok || !write_local_header(e, err))
        return false;
    // The end of this member becomes the next member's offset, so it too must fit 32 bits.
    if (data_offset + e.compressed > kMax32) {
        *err = "package too large for a ZIP archive without ZIP64";
        return false;
    }
    pos_ = data_offset + e.compressed;
    entries_.push_back(std::move(e));
    return true;
}

// The file is read here, piece by piece, while the pool compresses earlier
// pieces and drain writes finished ones; at most depth() pieces are held.
bool ZipWriter::queue_deflate(const std::string& name, const std::string& path, util::UniqueFd in, mode_t mode,
                              std::string* err)
{
    struct stat st {
    };
    if (::fstat(in.get(), &st) != 0) {
        *err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMax32 || entries_.size() + pending_.size() >= 0xFFFE ||
        name.size() > 0xFFFF) {
        *err = "package too large for a ZIP archive without ZIP64";
        return false;
    }
    if (!pool_)
        pool_ = std::make_unique<DeflatePool>();
    pending_.emplace_back();
    Pending& p = pending_.back();
    p.e.name = name;
    p.e.flags = name_flags(name);
    p.e.size = static_cast<uint64_t>(st.st_size);
    p.e.attributes = static_cast<uint32_t>(S_IFREG | (mode & 0777)) << 16;
    p.in = std::move(in);
    const int fd = p.in.get();
    uint64_t read_total = 0;
    uint32_t crc = 0;
    // An empty file still submits one piece of size 0 with last set, so drain writes its member.
    for (bool last = false; !last;) {
        auto piece = std::make_shared<DeflatePiece>();
        piece->in.reset(new char[kDeflatePiece]);
        // A full piece, unless the file ends first.
        while (piece->in_size < kDeflatePiece) {
            const ssize_t n = read_some(fd, piece->in.get() + piece->in_size, kDeflatePiece - piece->in_size);
            if (n < 0) {
                *err = "cannot read " + path + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0)
                break;
            piece->in_size += static_cast<size_t>(n);
        }
        read_total += piece->in_size;
        if (read_total > p.e.size) {
            *err = name + " changed while it was being read";
            return false;
        }
        crc = libdeflate_crc32(crc, piece->in.get(), piece->in_size);
        // A short read ends the file; a size that is an exact multiple of kDeflatePiece ends when
        // the total reaches it, with no extra empty piece.
        last = piece->in_size < kDeflatePiece || read_total == p.e.size;
        piece->last = last;
        p.pieces.push_back(piece);
        pool_->submit(std::move(piece));
        // in_flight_ counts pieces submitted and not yet written; drain lowers it.
        ++in_flight_;
        // p stays in place meanwhile: it is not complete before it is read.
        if (!drain(Drain::Slot, err))
            return false;
    }
    if (read_total != p.e.size) {
        *err = name + " changed while it was being read";
        return false;
    }
    p.e.crc = crc;
    p.read_all = true;
    // Ready writes what the pool has finished without waiting; the rest goes out in later drains
    // or at finish.
    return drain(Drain::Ready, err);
}

// Writes the member whose pieces are all written: its header, or its stored
// form when compressing did not make it smaller.
bool ZipWriter::complete(Pending& p, std::string* err)
{
    Entry& e = p.e;
    if (p.folder) {
        if (!write_local_header(e, err))
            return false;
        pos_ += 30 + e.name.size();
        return true;
    }
    // Set before the size test: a member that shrinks is recorded as deflate, and store resets it
    // to 0 otherwise.
    e.method = 8;
    if (e.compressed >= e.size && !store(p.in.get(), p.data_offset, e, err))
        return false;
    if (!write_local_header(e, err))
        return false;
    if (p.data_offset + e.compressed > kMax32) {
        *err = "package too large for a ZIP archive without ZIP64";
        return false;
    }
    pos_ = p.data_offset + e.compressed;
    return true;
}

bool ZipWriter::drain(Drain mode, std::string* err)
{
    // Ready never waits, Slot waits only while in_flight_ has reached the pool's depth, and All
    // waits for everything.
    const auto must_wait = [&] { return mode == Drain::All || (mode == Drain::Slot && in_flight_ >= pool_->depth()); };
    while (!pending_.empty()) {
        Pending& p = pending_.front();
        // Only the front member gets an offset, after every member before it is complete, so pos_
        // is then its exact start.
        if (!p.started) {
            if (pos_ > kMax32) {
                *err = "package too large for a ZIP archive without ZIP64";
                return false;
            }
            p.started = true;
            p.e.offset = pos_;
            p.data_offset = pos_ + 30 + p.e.name.size();
        }
        while (!p.pieces.empty()) {
            DeflatePiece& piece = *p.pieces.front();
            if (!pool_->done(piece)) {
                if (!must_wait())
                    return true;
                pool_->wait(piece);
            }
            if (piece.failed) {
                *err = "deflate failed for " + p.e.name;
                return false;
            }
            if (!write_at(p.data_offset + p.e.compressed, piece.out.get(), piece.out_size, err))
                return false;
            p.e.compressed += piece.out_size;
            p.pieces.pop_front();
            --in_flight_;
        }
        // A file queue_deflate is still reading stays at the front, and every later member waits
        // behind it.
        if (!p.folder && !p.read_all)
            return true; // still being read
        if (!complete(p, err))
            return false;
        entries_.push_back(std::move(p.e));
        pending_.pop_front();
    }
    return true;
}

bool ZipWriter::finish(std::string* err)
{
    // Every queued member must be written before pos_ can mark the directory's start.
    if (!drain(Drain::All, err))
        return false;
    std::string dir;
    for (const auto& e : entries_) {
        // Central directory entry: 46 fixed bytes plus the name, repeating the local header's
        // values with the made-by version, attributes and the local header's offset.
        put32(dir, 0x02014b50);
        put16(dir, kMadeBy);
        put16(dir, version_needed(e.method));
        put16(dir, e.flags);
        put16(dir, e.method);
        put16(dir, kDosTime);
        put16(dir, kDosDate);
        put32(dir, e.crc);
        put32(dir, e.compressed);
        put32(dir, e.size);
        put16(dir, static_cast<uint32_t>(e.name.size()));
        put16(dir, 0); // extra
        put16(dir, 0); // comment
        put16(dir, 0); // disk
        put16(dir, 0); // internal attributes
        put32(dir, e.attributes);
        put32(dir, e.offset);
        dir += e.name;
    }
    // The directory's offset and its end both have to fit the 32-bit fields of the end record.
    if (pos_ + dir.size() > kMax32) {
        *err = "package too large for a ZIP archive without ZIP64";
        return false;
    }
    std::string end;
    // End record: disk numbers 0, the entry count twice (this disk and in all), directory size and
    // offset, and no comment.
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint32_t>(entries_.size()));
    put16(end, static_cast<uint32_t>(entries_.size()));
    put32(end, dir.size());
    put32(end, pos_);
    put16(end, 0);
    dir += end;
    if (!write_at(pos_, dir.data(), dir.size(), err))
        return false;
    pos_ += dir.size();
    // Stored fallbacks may have left longer compressed bytes behind.
    if (::ftruncate(out_, static_cast<off_t>(pos_)) != 0) {
        *err = std::string("cannot write the output file: ") + std::strerror(errno);
        return false;
    }
    return true;
}
