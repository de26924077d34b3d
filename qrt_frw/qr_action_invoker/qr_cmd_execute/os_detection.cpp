#include "qr_cmd_execute/os_detection.h"

OsIdentity detect_operating_system(const std::string& root, const std::string& machine)
{
    (void)root;
    (void)machine;
    return {"Unknown", "unknown bitness", "Unknown"};
}
