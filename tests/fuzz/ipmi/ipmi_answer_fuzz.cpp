// Controller answers of any shape and length, fed through the simulated
// controller to every controller command function. Byte 0 picks the function,
// byte 1 the way the answer arrives, the rest is the answer from its
// completion code on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qr_platform.h"
#include "qr_tavipmi/IPMIDevice.h"
#include "qr_tavipmi/TAVIPMIXMLConfig.h"
#include "simulated_controller.h"

using namespace ipmisim;

namespace
{

const Bytes kRequests[] = {
    {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00},
    {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00},
    {0x30, 0xA9, 0x13, 0x00, 0x00, 0x00},
    {0x30, 0xA9, 0x14, 0x00, 0x00, 0x00},
    {0x06, 0x59, 0x00, 0xC9, 0x00, 0x00},
    {0x30, 0xBD},
    {0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x06, 0x02},
};

bool set_up()
{
    // Module commands go to the stubs; the device is simulated; pauses pass at once.
    if (!HostStubs::Get().Install())
        std::abort();
    SetIPMIHostAccessForTests(true);
    SetIPMIDeviceFactoryForTests([] { return MakeSimulatedDevice(); });
    SetIPMISleepForTests([](uint32_t) {});
    TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("/nonexistent/TAVIPMIConfig.xml"));
    SimulatedController::Get().Reset();
    std::atexit([] { HostStubs::Get().Uninstall(); });
    return InitIPMILibrary();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = set_up();
    if (!ready || size < 2)
        return 0;
    const size_t pick = data[0] % (sizeof kRequests / sizeof kRequests[0]);
    Bytes answer(data + 2, data + size);
    std::vector<Event> events;
    switch (data[1] % 4) {
    case 0:
        events = {ipmisim::answer(answer)};
        break;
    case 1:
        events = {stray(answer), ipmisim::answer(answer)};
        break;
    case 2:
        events = {silence(), receive_error(90, answer)};
        break;
    default:
        events = {receive_error(5, answer), ipmisim::answer(answer)};
        break;
    }
    SimulatedController::Get().Script(kRequests[pick], {events});
    switch (pick) {
    case 0:
        (void)getlockdownstatus();
        break;
    case 1:
        (void)GetPMStatus();
        break;
    case 2:
        std::free(GetDefaultProductName());
        break;
    case 3:
        std::free(GetProductName());
        break;
    case 4:
        std::free(GetDefaultSystemID());
        break;
    case 5:
        (void)check_is_system_17G();
        break;
    case 6:
        std::free(GetBrandInformationPath());
        break;
    default:
        (void)send_halvar_reset_cmd();
        break;
    }
    SimulatedController::Get().Reset();
    return 0;
}
