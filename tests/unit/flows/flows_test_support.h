#pragma once
// Shared pieces of the flow tests: a working folder with package files, the
// controller's answer to the generation query, and a filled brand record so
// that reading a package never asks the controller for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "current_directory.h"
#include "log_capture.h"
#include "process_records.h"
#include "qr_lockdown_mgr/controller_services.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"
#include "simulated_controller.h"
#include "utf16.h"

namespace flowstest
{

using testsupport::CurrentDirectory;
using testsupport::LogCapture;
using testsupport::TempDir;

// The controller answers the generation query with code (0x60..0x62: "17G").
inline void set_generation(uint8_t code)
{
    ipmisim::SimulatedController::Get().Reply({0x30, 0xBD}, ipmisim::response(0x00, {{8, code}}));
}
inline constexpr uint8_t kGeneration17G = 0x60;
inline constexpr uint8_t kGenerationOlder = 0x50;

// package.xml (UTF-16) with the given children of SoftwareComponent.
inline std::string package_xml(const std::string& children, const std::string& attributes = "")
{
    return testsupport::utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SoftwareComponent schemaVersion=\"2.0\" "
                              "releaseID=\"R1\" vendorVersion=\"2.0\"" +
                              attributes + ">" + children + "</SoftwareComponent>\n");
}

// Every file below folder, relative to it, sorted.
inline std::vector<std::string> files_below(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory())
            out.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Base of the flow test fixtures: fresh controller, brand record filled as on
// a machine without identity module, logs captured.
class FlowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ipmisim::reset_all();
        forget_controller_start_failure();
        SEBrandInfo info;
        info.is_initialized = true;
        replace_brand_info(info);
    }
    void TearDown() override { reset_brand_info(); }

    TempDir work;
    LogCapture log;
};

} // namespace flowstest
