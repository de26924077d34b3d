#include "mkpackage/deflate_pool.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

namespace
{

// Clears the final-block bit of the complete deflate stream in out and ends
// it with an empty stored block instead, so that another stream can follow.
// zlib finds where the last block starts and where the data ends (libdeflate,
// which compresses, does not tell). False when the stream does not decode.
// out has room for 5 more bytes; scratch for the piece's content.
bool make_non_final(char* out, size_t* size, char* scratch, size_t in_size)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    z.next_in = reinterpret_cast<Bytef*>(out);
    z.avail_in = static_cast<uInt>(*size);
    uint64_t last_block = 0, end_bit = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(scratch);
        z.avail_out = static_cast<uInt>(std::max<size_t>(in_size, 1));
        const int r = inflate(&z, Z_BLOCK);
        if (r != Z_OK && r != Z_BUF_ERROR)
            return false;
        // Stopped at a block boundary: the bit where the next block starts.
        if (z.data_type & 128) {
            const uint64_t bit = (*size - z.avail_in) * 8ull - static_cast<unsigned>(z.data_type & 7);
            if (z.data_type & 64) { // the final block has ended
                end_bit = bit;
                break;
            }
            last_block = bit;
        } else if (r == Z_BUF_ERROR && z.avail_in == 0) {
            return false; // cut short
        }
    }
    if ((end_bit + 7) / 8 != *size)
        return false;
    out[last_block / 8] = static_cast<char>(out[last_block / 8] & ~(1u << (last_block % 8)));
    // An empty stored block: its three header bits lie in the unused bits of
    // the last byte when there are enough of them, else in one more byte.
    const unsigned unused = static_cast<unsigned>(*size * 8 - end_bit);
    if (unused < 3)
        out[(*size)++] = 0;
    for (const char c : {'\0', '\0', '\xff', '\xff'})
        out[(*size)++] = c;
    return true;
}

} // namespace

DeflatePool::DeflatePool()
{
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < n; ++i) {
        try {
            threads_.emplace_back(&DeflatePool::run, this);
        } catch (const std::system_error&) {
            if (threads_.empty())
                throw;
            break;
        }
    }
}

DeflatePool::~DeflatePool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_ready_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void DeflatePool::submit(std::shared_ptr<DeflatePiece> piece)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(piece));
    }
    work_ready_.notify_one();
}

bool DeflatePool::done(const DeflatePiece& piece)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return piece.done;
}

void DeflatePool::wait(const DeflatePiece& piece)
{
    std::unique_lock<std::mutex> lock(mutex_);
    piece_done_.wait(lock, [&] { return piece.done; });
}

void DeflatePool::run()
{
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(libdeflate_alloc_compressor(6),
                                                                                    libdeflate_free_compressor);
    // make_non_final's output, thrown away
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[kDeflatePiece]);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return stop_ || !work_.empty(); });
        if (stop_)
            return;
        auto piece = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        bool ok = c && scratch;
        try {
            if (ok) {
                const size_t bound = libdeflate_deflate_compress_bound(c.get(), piece->in_size);
                piece->out.reset(new char[bound + 5]); // no need to clear
                piece->out_size =
                    libdeflate_deflate_compress(c.get(), piece->in.get(), piece->in_size, piece->out.get(), bound);
                ok = piece->out_size > 0 &&
                     (piece->last || make_non_final(piece->out.get(), &piece->out_size, scratch.get(), piece->in_size));
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        piece->in.reset();
        lock.lock();
        piece->failed = !ok;
        piece->done = true;
        piece_done_.notify_all();
    }
}
