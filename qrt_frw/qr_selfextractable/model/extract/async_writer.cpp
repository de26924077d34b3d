/*
 * A small pool of buffers links the decoding thread to the writer thread. The decoder fills a
 * block through room and commit, and commit queues each full block. run writes queued blocks and
 * hands their buffers back. Four 1 MiB buffers circulate among free_, current_ and full_, so room
 * waits while all four are queued or being written. finish queues a partial block, stops and joins
 * the thread, and reports whether any write failed.
 */
#include "qr_selfextractable/model/extract/async_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "util/file_io.h"

namespace
{
constexpr size_t kBlock = 1 << 20;
constexpr int kBlocks = 4;
constexpr size_t kWritePiece = 64 << 10;
} // namespace

bool write_file_data(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const size_t n = std::min(size, kWritePiece);
        if (!util::write_all(fd, std::string_view(data, n)))
            return false;
        data += n;
        size -= n;
    }
    return true;
}

AsyncWriter::AsyncWriter(int fd) : fd_(fd)
{
    for (int i = 0; i < kBlocks; ++i)
        free_.push_back(std::unique_ptr<char[]>(new char[kBlock])); // no need to clear
    thread_ = std::thread(&AsyncWriter::run, this);
}

AsyncWriter::~AsyncWriter()
{
    int ignored = 0;
    finish(&ignored);
}

void AsyncWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return !full_.empty() || done_; });
        // The queue is empty here only once done_ is set, so every queued block is written before
        // the thread returns.
        if (full_.empty())
            return;
        Block block = std::move(full_.front());
        full_.pop_front();
        lock.unlock();
        // The CRC covers every block even after a failure, while writing stops at the first failed
        // write and error_ keeps that write's errno.
        crc_ = kit_crc32(crc_, block.data.get(), block.size);
        if (!failed_ && !write_file_data(fd_, block.data.get(), block.size)) {
            error_ = errno;
            failed_ = true;
        }
        lock.lock();
        free_.push_back(std::move(block.data));
        freed_.notify_one();
    }
}

void AsyncWriter::push_current()
{
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(std::move(current_));
    current_ = Block();
    ready_.notify_one();
}

char* AsyncWriter::room(size_t* size)
{
    if (!current_.data) {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [&] { return !free_.empty(); });
        current_.data = std::move(free_.back());
        free_.pop_back();
        current_.size = 0;
    }
    *size = kBlock - current_.size;
    return current_.data.get() + current_.size;
}

bool AsyncWriter::commit(size_t n)
{
    current_.size += n;
    if (current_.size == kBlock)
        push_current();
    return !failed_;
}

bool AsyncWriter::finish(int* error)
{
    // On a second call, as from the destructor after an explicit finish, the join is skipped and
    // only the failure report is repeated.
    if (thread_.joinable()) {
        if (current_.data && current_.size > 0)
            push_current();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }
    if (failed_)
        *error = error_;
    return !failed_;
}
