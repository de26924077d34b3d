// Test entry for everything that reaches the controller library: the device
// is the simulated controller, kernel-module commands hit the stubs, and the
// library's pauses are recorded instead of waited out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "qr_tavipmi/IPMIDevice.h"
#include "simulated_controller.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ipmisim::HostStubs& stubs = ipmisim::HostStubs::Get();
    // A test that reached the real modprobe or rmmod would change this machine.
    if (!stubs.Install()) {
        std::fprintf(stderr, "kernel-module stubs could not be put first on PATH; not running\n");
        return 1;
    }
    SetIPMIHostAccessForTests(true);
    SetIPMIDeviceFactoryForTests([] { return ipmisim::MakeSimulatedDevice(); });
    SetIPMISleepForTests([](uint32_t ms) { ipmisim::HostStubs::Get().Sleep(ms); });
    ipmisim::reset_all();
    int result = RUN_ALL_TESTS();
    stubs.Uninstall();
    return result;
}
