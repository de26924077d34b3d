#pragma once
// Writes a ZIP archive behind existing bytes of an output file, with
// offsets counted from the start of the whole file, so that the result is
// both an executable and a ZIP that standard tools read. Output depends only
// on the input: fixed time stamps, no extra fields, members in call order,
// deflate data cut into pieces of a fixed size whatever the number of cores.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "util/unique_fd.h"

#include "mkpackage/deflate_pool.h"

enum class ZipMethod { Deflate, Zstd };

class ZipWriter
{
  public:
    // out: descriptor of the output file, whose first `start` bytes are kept.
    ZipWriter(int out, uint64_t start, ZipMethod method);
    ~ZipWriter();

    // name ends with "/"; mode is the folder's permission bits.
    bool add_folder(const std::string& name, mode_t mode, std::string* err);

    // Compresses the file at path (deflate or Zstandard; stored when that is
    // not smaller). mode is the file's permission bits.
    bool add_file(const std::string& name, const std::string& path, mode_t mode, std::string* err);

    // Writes the central directory and the end record.
    bool finish(std::string* err);

    // Members are queued and written in order as their data is compressed:
    // a failure may be reported by a later call.

  private:
    struct Entry {
        std::string name;
        uint16_t method = 0;
        uint16_t flags = 0;
        uint32_t crc = 0;
        uint64_t compressed = 0;
        uint64_t size = 0;
        uint64_t offset = 0;
        uint32_t attributes = 0;
    };
    // A member waiting to be written, with its pieces in compression.
    struct Pending {
        Entry e;
        bool folder = false;
        bool read_all = false;
        bool started = false;
        uint64_t data_offset = 0;
        util::UniqueFd in; // kept for the stored fallback
        std::deque<std::shared_ptr<DeflatePiece>> pieces;
    };
    bool queue_deflate(const std::string& name, const std::string& path, util::UniqueFd in, mode_t mode,
                       std::string* err);
    // Writes finished members and pieces in order. Ready: never waits; Slot:
    // waits until fewer pieces than the pool's depth are in flight; All:
    // waits for everything queued.
    enum class Drain { Ready, Slot, All };
    bool drain(Drain mode, std::string* err);
    bool complete(Pending& p, std::string* err);
    bool write_at(uint64_t offset, const void* data, size_t len, std::string* err);
    bool write_local_header(const Entry& e, std::string* err);
    bool store(int in, uint64_t data_offset, Entry& e, std::string* err);
    bool zstd_into(int in, uint64_t data_offset, Entry& e, std::string* err);

    int out_;
    uint64_t pos_;
    ZipMethod method_;
    std::vector<Entry> entries_;
    std::deque<Pending> pending_;
    size_t in_flight_ = 0;
    std::unique_ptr<DeflatePool> pool_;
};
