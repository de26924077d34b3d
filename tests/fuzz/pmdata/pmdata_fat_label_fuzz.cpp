// The FAT volume-label reader over any device contents: boot sector, FAT and
// root directory all come from the input. The reader caches the first 68 KiB
// of the device; the seed f16_label_past_head_cache puts FATs and root
// directory beyond it, and mutations need room to keep them there: run with
// -max_len=262144.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PMDataCollector/FATVolumeLabel.h"
#include "pmdata_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string label =
        ReadFATVolumeLabel(*pmsim::MemoryDevice(std::string(reinterpret_cast<const char*>(data), size)));
    // A label comes from one 11-byte name field.
    if (label.size() > 11)
        std::abort();
    return 0;
}
