#pragma once
// Compression of deflate members on all cores: a member's data is cut into
// pieces that worker threads compress independently; the pieces join into one
// deflate stream.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Deflate members are compressed in pieces of this many bytes, on all cores,
// and joined into one deflate stream per member.
inline constexpr size_t kDeflatePiece = 1u << 20;

// A piece of a member's data, compressed on a worker thread. Every piece but
// a member's last ends in a non-final, byte-aligned block, so that the
// member's pieces read back as one deflate stream.
struct DeflatePiece {
    std::unique_ptr<char[]> in;
    size_t in_size = 0;
    bool last = false;
    std::unique_ptr<char[]> out; // filled by a worker, out_size bytes
    size_t out_size = 0;
    bool done = false; // guarded by the pool's mutex
    bool failed = false;
};

// Worker threads that compress pieces at level 6 (libdeflate: several times
// faster than zlib at about the same size); results go back in their piece.
class DeflatePool
{
  public:
    DeflatePool();
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // Pieces kept in flight: enough to keep every worker busy.
    size_t depth() const { return threads_.size() * 2 + 2; }

    void submit(std::shared_ptr<DeflatePiece> piece);
    bool done(const DeflatePiece& piece);
    void wait(const DeflatePiece& piece);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable work_ready_, piece_done_;
    std::deque<std::shared_ptr<DeflatePiece>> work_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
