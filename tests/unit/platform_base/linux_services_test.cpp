// CLinuxImpl file checks and the operating-system classification.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "current_directory.h"
#include "qr_QRBaseUtils/DiagnosticLog.h"
#include "qr_QRBaseUtils/LinuxImpl.h"
#include "qr_QRBaseUtils/OperatingSystemVersion.h"
#include "test_support.h"

using qrtest::TempDir;

TEST(LinuxImplTest, IsFileExistsIsRelativeToTheWorkingDirectory)
{
    TempDir dir;
    qrtest::spit(dir.file("kitdebuglog"), "");
    std::filesystem::create_directory(dir.file("folder"));
    // IsFileExists resolves names against this working folder.
    testsupport::CurrentDirectory cwd(dir.path());
    EXPECT_TRUE(IsFileExists("kitdebuglog"));
    EXPECT_FALSE(IsFileExists("absent"));
    // A folder opens for reading on Linux, so it counts as present.
    EXPECT_TRUE(IsFileExists("folder"));
    // IsFileExistsAbs takes the path as given.
    EXPECT_TRUE(PlatformImpl().IsFileExistsAbs(dir.file("kitdebuglog")));
    EXPECT_FALSE(PlatformImpl().IsFileExistsAbs("kitdebuglog-not-here"));
    // PlatformImpl hands back the same object on every call.
    EXPECT_EQ(&PlatformImpl(), &PlatformImpl());
}

TEST(LinuxImplTest, ReportsEachCheckInTheDiagnosticLog)
{
    TempDir dir;
    // Run in a child because the diagnostic log's first successful open fixes its file for the
    // whole process, and the folder change must not outlive the test.
    int rc = qrtest::in_child([&] {
        std::filesystem::current_path(dir.path());
        DiagnosticLog::Instance().Open("baseutils.log");
        // If the first check fails the second is skipped and the child exits with 1.
        bool ok = IsFileExists("baseutils.log") && !IsFileExists("absent");
        return ok ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    std::string log = qrtest::slurp(dir.file("baseutils.log"));
    // The lines come from IsFileExistsAbs with the full path, so a relative check goes through it
    // after the working folder is put in front of the name.
    EXPECT_NE(log.find("CLinuxImpl::IsFileExistsAbs() File name " + dir.file("baseutils.log") + " exist\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("CLinuxImpl::IsFileExistsAbs() File name " + dir.file("absent") + " doesnt exist\n"),
              std::string::npos)
        << log;
}

TEST(OperatingSystemVersionTest, Classifies)
{
    struct Case {
        const char* name;
        std::optional<std::string> release; // first bytes of the release file, none = absent
        const char* systemName;             // null: uname failed
        uint32_t expected;
    };
    // Only the first line of the release file counts, and only within its first 1023 characters; a
    // kernel name equal to "VMkernel" in any letter case outranks the release file, while a merely
    // similar name counts for nothing.
    const Case cases[] = {
        {"plain Linux", std::nullopt, "Linux", 0},
        {"ESX release file", "VMware ESX 4.1.0 build-260247\n", "Linux", 18},
        {"ESX named only on a later line", "Something\nVMware ESX 4.1\n", "Linux", 0},
        {"ESX name beyond the first 1023 characters", std::string(1100, 'x') + "VMware ESX\n", "Linux", 0},
        {"ESXi by kernel name in any case", std::nullopt, "vmKERNEL", 19},
        {"ESXi wins over an ESX release file", "VMware ESX Server 3i\n", "VMkernel", 19},
        {"failing uname keeps the ESX result", "VMware ESX\n", nullptr, 18},
        {"kernel name only similar", std::nullopt, "VMkernel2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.release)
            qrtest::spit(dir.file("vmware-release"), *c.release);
        TAVLXOperatingSystemVersion os;
        // A new object reports 0 before any detection.
        EXPECT_EQ(os.GetOSType(), 0u);
        // The release path may be absent, and then the system name alone decides.
        os.DetectFrom(dir.file("vmware-release"), c.systemName);
        EXPECT_EQ(os.GetOSType(), c.expected);
    }
}

TEST(OperatingSystemVersionTest, DetectsThisMachineAsLinux)
{
    // Detect reads /etc/vmware-release, so on a VMware host the type would differ.
    if (std::filesystem::exists("/etc/vmware-release"))
        GTEST_SKIP() << "a VMware host";
    TAVLXOperatingSystemVersion os;
    os.Detect();
    EXPECT_EQ(os.GetOSType(), 0u);
}
