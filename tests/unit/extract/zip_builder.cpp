/*
 * Builds ZIP archive bytes in memory for tests. pack turns each ZipMember into the bytes stored
 * for it: raw deflate, bzip2, raw or .xz LZMA, zstd, or the data unchanged. build_zip appends a
 * local header and that body for each member to the output, and collects the matching central
 * directory entries in a second string. It then appends the directory, optional ZIP64 end records
 * and the classic end record. Recorded CRC, sizes, offsets, made-by and external attributes come
 * from the real values unless the member overrides them, so tests can describe inconsistent
 * archives. Every library failure aborts the process.
 */
#include "zip_builder.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace
{

// Writes the low 16 bits little-endian, low byte first, and drops any higher bits: 0x12345 gives
// the bytes 0x45 then 0x23.
void put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v)
{
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

std::string run_lzma(lzma_stream& z, const std::string& data)
{
    // Room for one and a half times the input plus 1024 bytes. The single LZMA_FINISH call has to
    // complete in it; any result other than LZMA_STREAM_END aborts.
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    z.next_in = reinterpret_cast<const uint8_t*>(data.data());
    z.avail_in = data.size();
    z.next_out = reinterpret_cast<uint8_t*>(out.data());
    z.avail_out = out.size();
    if (lzma_code(&z, LZMA_FINISH) != LZMA_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    lzma_end(&z);
    return out;
}

// ZIP's LZMA form: version 9.20, properties length 5, the properties, raw
// LZMA1 data with or without an end marker.
std::string lzma_zip(const std::string& data, bool end_marker)
{
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, 1))
        std::abort();
    opt.dict_size = 1u << 20;
    std::string props;
    // One properties byte packs lc, lp and pb: for lc=3, lp=0, pb=2 it is (2*5+0)*9+3 = 93. The
    // four little-endian dictionary-size bytes follow it.
    props += static_cast<char>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
    put32(props, opt.dict_size);
    // LZMA1EXT writes the end marker only when asked to.
    opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    // A raw encoder with the single LZMA1EXT filter and the LZMA_VLI_UNKNOWN terminator, so no .xz
    // or .lzma container header is written.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK)
        std::abort();
    return std::string("\x09\x14\x05\x00", 4) + props + run_lzma(z, data);
}

} // namespace

std::string pack(const ZipMember& m)
{
    // A preset body replaces method and data, so a member can carry damaged compressed bytes while
    // its CRC and size still come from data.
    if (m.packed)
        return *m.packed;
    switch (m.method) {
    case 8:
        return deflate_raw(m.data);
    case 12: {
        // len is both the buffer size given to bzip2 and, on return, the compressed length. The
        // slack is one percent of the input plus 600 bytes.
        unsigned int len = static_cast<unsigned int>(m.data.size() + m.data.size() / 100 + 600);
        std::string out(len, '\0');
        std::string in = m.data;
        if (BZ2_bzBuffToBuffCompress(out.data(), &len, in.data(), static_cast<unsigned int>(in.size()), 9, 0, 0) !=
            BZ_OK)
            std::abort();
        out.resize(len);
        return out;
    }
    case 93: {
        std::string out(ZSTD_compressBound(m.data.size()), '\0');
        size_t n = ZSTD_compress(out.data(), out.size(), m.data.data(), m.data.size(), 3);
        if (ZSTD_isError(n))
            std::abort();
        out.resize(n);
        return out;
    }
    case 14:
        // Bit 1 of the flags (value 2) selects the form with an end marker.
        return lzma_zip(m.data, (m.flags & 2) != 0);
    case 95: {
        lzma_stream z = LZMA_STREAM_INIT;
        // Method 95 gets a whole .xz stream with a CRC64 check at preset 1, unlike the raw form
        // used for method 14.
        if (lzma_easy_encoder(&z, 1, LZMA_CHECK_CRC64) != LZMA_OK)
            std::abort();
        return run_lzma(z, m.data);
    }
    default:
        return m.data;
    }
}

std::string deflate_raw(const std::string& data)
{
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or Adler-32 trailer, which is what
    // ZIP method 8 stores; compression level 6, memory level 8.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string build_zip(const std::vector<ZipMember>& members, const std::string& prefix, bool absolute_offsets,
                      ZipEnd end)
{
    std::string out = prefix;
    // base is subtracted from every recorded offset. With a 100-byte prefix and absolute_offsets
    // false, the first member is recorded at 0 instead of 100.
    const uint32_t base = absolute_offsets ? 0 : static_cast<uint32_t>(prefix.size());
    std::string dir;
    for (const auto& m : members) {
        const std::string body = pack(m);
        // The CRC covers the uncompressed data even when packed supplies the body, unless crc
        // overrides it.
        const uint32_t crc = m.crc.value_or(static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size()))));
        const uint32_t usize = static_cast<uint32_t>(m.size.value_or(m.data.size()));
        // Taken before this member's local header is appended, so it points at that header.
        const uint32_t offset = m.offset.value_or(static_cast<uint32_t>(out.size()) - base);
        std::string local;
        // Local header: signature, version needed 20, flags, method, fixed time and date fields,
        // CRC, both sizes, name length and a zero extra length.
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, m.flags);
        put16(local, m.method);
        put16(local, 0);
        put16(local, 0x21);
        put32(local, crc);
        put32(local, static_cast<uint32_t>(body.size()));
        put32(local, usize);
        put16(local, static_cast<uint32_t>(m.name.size()));
        put16(local, 0);
        // With an offset override the local header and body are left out, yet the directory entry
        // below still describes them.
        if (!m.offset)
            out += local + m.name + body;

        put32(dir, 0x02014b50);
        // With a mode, the high byte 3 marks the entry as made on Unix, so the external attributes
        // carry the mode; without one it is plain 20.
        put16(dir, m.made_by.value_or(m.mode ? (3u << 8) | 20 : 20));
        put16(dir, 20);
        put16(dir, m.flags);
        put16(dir, m.method);
        put16(dir, 0);
        put16(dir, 0x21);
        put32(dir, crc);
        put32(dir, static_cast<uint32_t>(body.size()));
        put32(dir, usize);
        put16(dir, static_cast<uint32_t>(m.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        // The Unix mode sits in the high 16 bits: mode 0100644 (0x81A4) is stored as 0x81A40000.
        put32(dir, m.external.value_or(m.mode ? (*m.mode << 16) : 0));
        put32(dir, offset);
        dir += m.name;
    }
    const uint32_t dir_offset = static_cast<uint32_t>(out.size()) - base;
    out += dir;
    if (end != ZipEnd::Classic) {
        const uint64_t record = out.size() - base;
        put32(out, 0x06064b50);
        // 44 is the length of the record after this field: two 2-byte versions, two 4-byte disk
        // numbers and four 8-byte values, 4+8+32.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, members.size());
        put64(out, members.size());
        put64(out, dir.size());
        put64(out, dir_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
    }
    const bool escaped = end == ZipEnd::Zip64Escaped;
    put32(out, 0x06054b50);
    // The escaped form sets the disk numbers to 0xFFFF as well, and the counts, size and offset to
    // their maxima, so a reader has to use the ZIP64 record.
    put16(out, escaped ? 0xFFFF : 0);
    put16(out, escaped ? 0xFFFF : 0);
    put16(out, escaped ? 0xFFFF : static_cast<uint32_t>(members.size()));
    put16(out, escaped ? 0xFFFF : static_cast<uint32_t>(members.size()));
    put32(out, escaped ? 0xFFFFFFFF : static_cast<uint32_t>(dir.size()));
    put32(out, escaped ? 0xFFFFFFFF : dir_offset);
    put16(out, 0);
    return out;
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    // trunc replaces any existing file; a failed open or write leaves the stream bad, which
    // aborts.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        std::abort();
}
