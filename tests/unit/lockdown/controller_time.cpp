// Times the controller calls a package run makes (brand gathering, 17G test,
// controller reset) on a machine without an IPMI device: the real device code
// against absent device files, real pauses, and stubbed lsmod/modprobe/rmmod.
// Run by hand; prints one line per scenario and call.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_records.h"
#include "qr_lockdown_mgr/controller_services.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_details.h"
#include "qr_tavipmi/IPMIDevice.h"
#include "simulated_controller.h"

namespace
{

template <typename F> double seconds(F call)
{
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    ipmisim::HostStubs& stubs = ipmisim::HostStubs::Get();
    if (!stubs.Install()) {
        std::fprintf(stderr, "kernel-module stubs could not be put first on PATH; not running\n");
        return 1;
    }
    // Device files that cannot exist: the same as a machine without a controller, and safe on one with it.
    const std::string none = stubs.Folder() + "/no-device";
    SetIPMIDevicePathsForTests({none + "0", none + "1", none + "2"});
    SetIPMIHostAccessForTests(true);

    struct Scenario {
        const char* name;
        std::vector<std::string> loaded;
        std::vector<std::string> failing;
    };
    const Scenario scenarios[] = {
        {"modules loaded", {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"}, {}},
        {"modules missing, loadable", {}, {}},
        {"modules missing, not loadable", {}, {"ipmi_msghandler", "ipmi_devintf", "ipmi_si"}},
    };
    std::fprintf(stderr, "(stderr of the library follows)\n");
    for (const Scenario& s : scenarios) {
        stubs.SetLoadedModules(s.loaded);
        stubs.SetFailingLoads(s.failing);
        reset_brand_info();
        forget_controller_start_failure();
        std::string text = "Vorn";
        double gather = seconds([&] { update_brand_details(text); });
        double again = seconds([&] { update_brand_details(text); });
        double gen = seconds([] { get_is_system_17g(); });
        double reset = seconds([] { send_bmc_reset_cmd(); });
        std::printf("%-32s gathering %5.2f s, next gathering %5.2f s, 17G test %5.2f s, reset %5.2f s\n", s.name,
                    gather, again, gen, reset);
    }
    stubs.Uninstall();
    return 0;
}
