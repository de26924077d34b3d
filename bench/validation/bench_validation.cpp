// Times validate_package on generated documents in a scratch folder:
//   validation_bench FOLDER INVENTORY_DEVICES PACKAGE_DEVICES RUNS [--with-logs]
// Package device j has component number 1000 + j, one PCI identity and a soft
// dependency on the driver 9000 (listed last in the inventory). Inventory
// device i is one of the package devices (i mod PACKAGE_DEVICES), found by PCI
// identity for even i and by component number for odd i, so every device
// matches after a scan of half the package devices on average.
//
// Runs without the log files (the work itself) and, with --with-logs, once
// more with them (every compared pair is logged, as the device stage demands). The package
// reader's brand substitution is served from a record filled as on a machine
// without identity module, so the benchmark never asks a controller.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_records.h"
#include "qr_action_invoker/qr_validation_module/validate_package.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"
#include "qr_logger/logger.h"
#include "util/file_io.h"

namespace
{

std::string hex4(size_t n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04zX", n);
    return buf;
}

std::string utf16le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

void write_documents(size_t inventory_devices, size_t package_devices)
{
    std::string pkg = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SoftwareComponent vendorVersion=\"2.0.1\">\n"
                      "<ComponentType value=\"FRMW\"/>\n<SupportedDevices>\n";
    for (size_t j = 0; j < package_devices; ++j)
        pkg += "<Device componentID=\"" + std::to_string(1000 + j) + "\"><Display lang=\"en\"><![CDATA[Device " +
               std::to_string(j) + "]]></Display><PCIInfo deviceID=\"" + hex4(j) +
               "\" vendorID=\"0x8086\" subDeviceID=\"0x0001\" subVendorID=\"0x1028\"/>"
               "<SoftDependency componentType=\"DRVR\" componentID=\"9000\" version=\"3.0\" path=\"d/\"/></Device>\n";
    pkg += "</SupportedDevices>\n<SupportedSystems><Brand><Model systemID=\"04AB\"/></Brand></SupportedSystems>\n"
           "<SupportedOperatingSystems><OperatingSystem osVendor=\"RH\" osArch=\"x64\" majorVersion=\"0\" "
           "minorVersion=\"0\" spMajorVersion=\"0\" spMinorVersion=\"0\"/></SupportedOperatingSystems>\n"
           "</SoftwareComponent>\n";
    util::write_file("package.xml", utf16le(pkg));

    std::string inv = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SVMInventory lang=\"en\">\n";
    for (size_t i = 0; i < inventory_devices; ++i) {
        const size_t j = i % package_devices;
        const bool by_pci = i % 2 == 0;
        inv += "<Device componentID=\"" + std::to_string(by_pci ? 0 : 1000 + j) + "\" display=\"Device " +
               std::to_string(i) + "\" deviceID=\"" + (by_pci ? hex4(j) : std::string("0xFFFF")) +
               "\" vendorID=\"0x8086\" subDeviceID=\"0x0001\" subVendorID=\"0x1028\" FQDD=\"NIC." + std::to_string(i) +
               "\"><Application componentType=\"FRMW\" version=\"1." + std::to_string(i % 7) +
               ".0\" display=\"Firmware\"/></Device>\n";
    }
    inv += "<Device componentID=\"9000\" display=\"Driver\"><Application componentType=\"DRVR\" version=\"3.1\" "
           "display=\"Driver\"/></Device>\n"
           "<OperatingSystem osVendor=\"RH\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\" "
           "spMajorVersion=\"0\" spMinorVersion=\"0\"/>\n</SVMInventory>\n";
    util::write_file("sp_inv.xml", inv);
    util::write_file("smbios_inv.xml", "<SMBIOSInventory BiosVersion=\"1.0\" SystemId=\"0x04AB\"/>");
}

bool keep_smbios()
{
    return true;
}

double cpu_seconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Wall time of one call; its processor time (robust on a busy machine) in *cpu.
double run_once(size_t* matched, int* status, double* cpu)
{
    ValidationState state;
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const ValidationResult r = validate_package(state, ValidationEnvironment{&keep_smbios});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *cpu = cpu_seconds() - cpu_start;
    *matched = state.matched_devices.size();
    *status = r.status;
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "--with-logs")) {
        std::fprintf(stderr, "usage: %s FOLDER INVENTORY_DEVICES PACKAGE_DEVICES RUNS [--with-logs]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const size_t inventory_devices = std::strtoul(argv[2], nullptr, 10);
    const size_t package_devices = std::max<size_t>(1, std::strtoul(argv[3], nullptr, 10));
    const int runs = std::max(1, std::atoi(argv[4]));
    if (::chdir(folder.c_str()) != 0) {
        std::perror(folder.c_str());
        return 2;
    }
    SEBrandInfo brand;
    brand.is_initialized = true;
    replace_brand_info(brand);
    write_documents(inventory_devices, package_devices);

    std::vector<double> times, cpu_times;
    size_t matched = 0;
    int status = 0;
    for (int i = 0; i < runs; ++i) {
        double cpu = 0;
        times.push_back(run_once(&matched, &status, &cpu));
        cpu_times.push_back(cpu);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu_times.begin(), cpu_times.end());
    std::printf("validate_package, %zu inventory x %zu package devices, no log files: status %d, %zu matched\n"
                "  wall min %.3f s, median %.3f s; processor time min %.3f s, median %.3f s (%d runs)\n",
                inventory_devices, package_devices, status, matched, times.front(), times[times.size() / 2],
                cpu_times.front(), cpu_times[cpu_times.size() / 2], runs);

    if (argc == 5)
        return 0;
    std::filesystem::create_directories(folder + "/logs/support");
    LogSetup logs;
    logs.folder = folder + "/logs/";
    init_logger(logs);
    double logged_cpu = 0;
    const double logged = run_once(&matched, &status, &logged_cpu);
    std::error_code ec;
    const auto log_size = std::filesystem::file_size(logger_debug_log_path(), ec);
    std::printf("validate_package with the log files: wall %.3f s, processor %.3f s, debug log %.1f MB\n", logged,
                logged_cpu, ec ? 0.0 : static_cast<double>(log_size) / 1e6);
    return 0;
}
