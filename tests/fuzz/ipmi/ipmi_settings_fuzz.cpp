// The optional settings file "TAVIPMIConfig.xml" with any content.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qr_tavipmi/TAVIPMIXMLConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps parallel fuzzing processes from writing to each other's file.
    static const std::string path = "/tmp/qr-ipmi-settings-fuzz." + std::to_string(::getpid()) + ".xml";
    // The e in the mode asks glibc for close-on-exec.
    if (FILE* f = std::fopen(path.c_str(), "we")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TAVIPMIXMLConfig config;
    config.SetConfigFile(TAVString(path));
    // The keys are read only after the file yielded settings; each value read is thrown away.
    if (config.HasSettings()) {
        for (const char* key : {"RetryCount", "PollingInterval", "PollingCount", "RetryInterval"}) {
            int32_t value = 0;
            config.GetConfigInt(TAVString(key), value);
        }
    }
    std::remove(path.c_str());
    return 0;
}
