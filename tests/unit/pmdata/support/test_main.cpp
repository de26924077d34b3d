// Test entry of the identity-module tests: every shell command goes to the
// recording shell, the controller is the simulated one, and pauses are only
// recorded. Each test installs its own simulated storage and root folder.
#include <gtest/gtest.h>

#include "PMDataCollector/PMDataHost.h"
#include "pmdata_sim.h"
#include "qr_QRBaseUtils/ShellCommand.h"
#include "qr_tavipmi/IPMIDevice.h"
#include "simulated_controller.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Installed before host access is switched on: no command, device or pause of this machine is reached.
    SetShellCommandRunnerForTests(&pmsim::Shell());
    SetIPMIDeviceFactoryForTests([] { return ipmisim::MakeSimulatedDevice(); });
    SetIPMISleepForTests([](uint32_t) {});
    SetIPMIHostAccessForTests(true);
    return RUN_ALL_TESTS();
}
