#include "PMDataCollector/PMDataCollector.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "PMDataCollector/USBDevice.h"
#include "qr_QRBaseUtils/ShellCommand.h"
#include "qr_platform.h"
#include "qr_tavipmi/IPMIExchange.h"
#include "qr_tavipmi/TAVIPMIInterfaceImpl.h"
#include "util/scope_exit.h"

namespace
{

const char* const kImageFolder = "kit"; // inside the private work folder
const char* const kDeviceLabel = "SECUPD";
constexpr int kCopyAttempts = 60;

using Answer = IPMIExchange;

Answer send(TAVIPMIInterfaceImpl& ipmi, std::initializer_list<uint8_t> bytes, uint32_t responseLength)
{
    return send_ipmi_request(&ipmi, bytes, responseLength);
}

// The module status: the status byte of a full answer, 0 or 1 for the completion codes that say so, -1 for
// any other outcome.
int32_t module_status(TAVIPMIInterfaceImpl& ipmi)
{
    Answer answer = send(ipmi, {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00}, 32);
    if (!answer.Answered())
        return 0;
    switch (answer.CompletionCode()) {
    case 0x00:
        return answer.record.response_length == 32 ? answer.record.response[5] : 0;
    case 0x01:
    case 0x03:
    case 0xC1:
    case 0xC3:
        return 0;
    case 0x05:
        return 1;
    default:
        return -1;
    }
}

// A brand text of the module (selector 0x14 brand name, 0x13 default brand name); the two failure texts
// tell an unanswered request from an empty text.
std::string read_brand_text(TAVIPMIInterfaceImpl& ipmi, uint8_t selector, uint32_t responseLength,
                            const char* unanswered, const char* empty)
{
    Answer answer = send(ipmi, {0x30, 0xA9, selector, 0x00, 0x00, 0x00}, responseLength);
    if (!answer.Answered() || answer.CompletionCode() != 0x00) {
        std::fputs(unanswered, PlatformDiagnostics());
        return {};
    }
    std::string text = answer.Text();
    if (text.empty())
        std::fputs(empty, PlatformDiagnostics());
    return text;
}

void read_brand_name(TAVIPMIInterfaceImpl& ipmi, PMCollection& collection)
{
    collection.brandName =
        read_brand_text(ipmi, 0x14, 22, "unable to get brand name\n", "brandname is null or empty\n");
}

void read_default_brand_name(TAVIPMIInterfaceImpl& ipmi, PMCollection& collection)
{
    collection.defaultBrandName = read_brand_text(ipmi, 0x13, 23, "unable to get default brand name\n",
                                                  "unable to retrieve default brand name\n");
}

const char* component_folder(uint8_t component)
{
    return component == kPMComponentKit ? "kit" : "";
}

// Mounts the device and copies the component's folder into the image folder; false when it never mounted.
bool copy_pm_files(const PMDataHost& host, USBDevice& usb, uint8_t component, const std::string& imageFolder)
{
    // A fresh folder in the private work folder: nothing of an earlier collection, nobody else's files.
    if (::mkdir(imageFolder.c_str(), 0700) != 0) {
        std::fprintf(PlatformDiagnostics(), "Error during copy PM files\n");
        return false;
    }
    usb.SetLabel(kDeviceLabel);
    usb.SetSGDriverAbsent(!usb.isSGDriverLoaded());
    if (!usb.getDevicePath()) {
        std::fprintf(PlatformDiagnostics(), "Unable to mount SECUPD\n");
        std::fprintf(PlatformDiagnostics(), "Error during copy PM files\n");
        return false;
    }
    // Unmounted however the copy ends, an exception included: the session
    // that lends the device is closed next.
    util::ScopeExit unmount([&] {
        try {
            usb.UnmountDevice();
        } catch (...) {
        }
    });
    char source[4096];
    std::snprintf(source, sizeof source, "%s/%s", usb.MountPoint().c_str(), component_folder(component));
    const std::string copy = "cp -r " + std::string(source) + " " + imageFolder + " 2>/dev/null";
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        int status = ShellCommands().Run(copy);
        if (status == 0)
            break;
        std::fprintf(PlatformDiagnostics(), "Waiting for PM mount %d\n", status);
        host.sleep(2000);
    }
    return true;
}

// Fetches the module files through a secure-update session; true when they were copied.
bool fetch_pm_files(const PMDataHost& host, TAVIPMIInterfaceImpl& ipmi, uint8_t component,
                    const std::string& workFolder, const std::string& imageFolder)
{
    USBDevice usb(host);
    usb.SetWorkFolder(workFolder);
    if (!usb.ArbitratorClear()) {
        std::fprintf(PlatformDiagnostics(), "USB arbitrator service is running. Please stop it.\n");
        return false;
    }
    usb.getLinuxOSVer();
    // The rules hide every disk from the desktop services (and stop the hal
    // daemon on SLES): they go however this ends, an exception included.
    util::ScopeExit uninstall([&] {
        try {
            usb.UninstallUdevRules();
        } catch (...) {
        }
    });
    usb.InstallUdevRules();
    const uint8_t esxi = usb.OSType() == USBDevice::kOSESXi ? 1 : 0;
    Answer begin = send(ipmi, {0x30, 0xA2, 0x21, 0xFA, 0x00, component, 0xFF, 0xFF, 0x00, 0x00, 0x00, esxi}, 32);
    if (!begin.Answered() || begin.CompletionCode() != 0x00)
        return false;
    const uint8_t h0 = begin.record.response[5], h1 = begin.record.response[6];
    bool copied = false;
    {
        // The session opened above is closed however the copy ends.
        util::ScopeExit end_session([&] {
            try {
                send(ipmi, {0x30, 0xA2, 0x23, h0, h1, 0x00, 0x00, 0x00, 0x00}, 32);
                send(ipmi, {0x30, 0xA2, 0x01, h0, h1, 0x00, 0x00}, 5);
            } catch (...) {
            }
        });
        try {
            copied = copy_pm_files(host, usb, component, imageFolder);
        } catch (...) {
        }
    }
    usb.SetLabel(kDeviceLabel);
    usb.CleanMountedPartition();
    return copied;
}

} // namespace

PMPermissionFlags& PMPermissions()
{
    static PMPermissionFlags flags;
    return flags;
}

PMCollection CollectPMFiles(const PMDataHost& host, uint8_t component)
{
    PMCollection collection;
    TAVIPMIInterfaceImpl ipmi;
    IPMISettings settings; // PollingInterval 60, PollingCount 5, RetryCount 5, RetryInterval 50
    if (ipmi.Initialize(&settings) != kIPMISuccess) {
        std::fprintf(PlatformDiagnostics(), "TAV IPMI Intialization Failed\n");
        ipmi.Release();
        return collection;
    }
    collection.status = module_status(ipmi);
    std::fprintf(PlatformDiagnostics(), "pmStatus = [%d]\n", collection.status);
    bool fetch = false;
    switch (collection.status) {
    case 0:
        break;
    case 1:
        read_default_brand_name(ipmi, collection);
        fetch = true;
        break;
    case 2:
    case 3:
    case 4:
        read_brand_name(ipmi, collection);
        read_default_brand_name(ipmi, collection);
        fetch = true;
        break;
    default:
        std::fprintf(PlatformDiagnostics(), "IPMI command error. Setting PM mode to DEFAULT\n");
        break;
    }
    if (fetch)
        collection.workFolder = std::make_shared<PrivateFolder>(host.root + kPMWorkBase);
    const std::string work = collection.workFolder ? collection.workFolder->path() : std::string();
    const std::string imageFolder = work + "/" + kImageFolder;
    if (!work.empty() && fetch_pm_files(host, ipmi, component, work, imageFolder))
        collection.imageFolder = imageFolder;
    else
        std::fprintf(PlatformDiagnostics(), "unable to retrieve pm data\n");
    ipmi.Release();
    return collection;
}

extern "C" uint32_t CollectPMData(void)
{
    try {
        const PMDataHost& host = CurrentPMDataHost();
        // None of what the collection reports is for the user to see; the
        // process's standard error stays for the program's own messages.
        std::unique_ptr<FILE, int (*)(FILE*)> quiet(std::fopen((host.root + "/dev/null").c_str(), "we"), std::fclose);
        if (!quiet)
            return 255;
        QuietDiagnostics scope(quiet.get());
        PMCollection collection = CollectPMFiles(host, kPMComponentKit);
        if (!collection.imageFolder.empty()) {
            char path[4096];
            std::snprintf(path, sizeof path, "%s/%s", collection.imageFolder.c_str(), "kit/KITCtrl.xml");
            ApplyKITCtrlFile(path, PMPermissions());
        }
    } catch (...) {
        // The flags keep what they had; nothing else is reported.
    }
    return PMPermissions().Bits();
}
