#pragma once
// Writes a file's data on a thread of its own, so that decompressing a large
// member and writing it (and computing its CRC-32) overlap. Memory stays at a
// few fixed buffers, which the reader decodes into directly (KitOutput).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qr_common_utility/kit_archive.h"

// Writes all of data to fd in writes of at most 64 KiB; false on error (errno
// set). A larger write makes the kernel put the data in large page-cache
// folios, taken from high-order free memory, which on a virtual machine is
// often memory the host has yet to back; 64 KiB writes are served from the
// pages that deletions just freed. 160 MiB took 0.05 s of system time in 64 KiB
// writes against 0.26 s in 1 MiB ones.
bool write_file_data(int fd, const char* data, size_t size);

class AsyncWriter : public KitOutput
{
  public:
    // Starts the writer thread for fd; throws std::system_error when no thread can be started.
    explicit AsyncWriter(int fd);
    AsyncWriter(const AsyncWriter&) = delete;
    AsyncWriter& operator=(const AsyncWriter&) = delete;
    ~AsyncWriter() override;

    // The rest of the block being filled (waits for a free one).
    char* room(size_t* size) override;
    // Queues the block once it is full; false once a write has failed.
    bool commit(size_t n) override;

    // Waits until everything queued is written; false (with errno of the
    // failed write in *error) if any write failed.
    bool finish(int* error);

    // CRC-32 of all data written; valid after finish.
    uint32_t crc() const { return crc_; }

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        size_t size = 0;
    };
    void run();
    void push_current();

    int fd_;
    std::mutex mutex_;
    std::condition_variable ready_; // a block to write, or done
    std::condition_variable freed_; // a buffer came back
    std::deque<Block> full_;
    std::vector<std::unique_ptr<char[]>> free_;
    Block current_;
    bool done_ = false;
    std::atomic<bool> failed_{false};
    int error_ = 0;
    uint32_t crc_ = 0;
    std::thread thread_;
};
