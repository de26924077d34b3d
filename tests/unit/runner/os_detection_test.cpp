// Operating-system detection over recorded release files.
#include <gtest/gtest.h>

#include <filesystem>

#include "log_capture.h"
#include "qr_action_invoker/qr_cmd_execute/os_detection.h"

namespace
{

TEST(OsDetectionTest, ReleaseFilesAndMachines)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        // Machine strings seen here: x86_64, aarch64 and riscv64 give 64-bit, i686 gives 32-bit
        // and "weird" gives unknown bitness.
        std::string machine;
        OsIdentity expected;
    };
    // Each case builds a root with one release file, if any. The expectations map IDs to full
    // names (sles, ubuntu) and pad numeric versions to three parts with leading zeros dropped, so
    // "22.04" becomes "22.4.0". Other versions such as "2024.1-beta" are kept as given, and Arch
    // without VERSION_ID gives "Rolling Release".
    const Case cases[] = {
        {"rhel",
         {{"etc/os-release", "NAME=\"Red Hat Enterprise Linux\"\nID=\"rhel\"\nVERSION_ID=\"9.2\"\n"}},
         "x86_64",
         {"Red Hat Enterprise Linux", "64-bit", "9.2.0"}},
        {"sles with service pack",
         {{"etc/os-release", "NAME=\"SLES\"\nVERSION_ID=\"15.5\"\nID=\"sles\"\n"}},
         "aarch64",
         {"SUSE Linux Enterprise Server", "64-bit", "15.5.0"}},
        {"ubuntu", {{"etc/os-release", "ID=ubuntu\nVERSION_ID=\"22.04\"\n"}}, "i686", {"Ubuntu", "32-bit", "22.4.0"}},
        {"rolling",
         {{"etc/os-release", "NAME=\"Arch Linux\"\nID=arch\n"}},
         "x86_64",
         {"Arch Linux", "64-bit", "Rolling Release"}},
        {"unlisted distribution keeps its own name",
         {{"etc/os-release", "NAME='Acme OS'\nID=acme\nVERSION_ID=2024.1-beta\n"}},
         "riscv64",
         {"Acme OS", "64-bit", "2024.1-beta"}},
        {"os-release below /usr/lib",
         {{"usr/lib/os-release", "ID=debian\nVERSION_ID=\"12\"\n"}},
         "weird",
         {"Debian", "unknown bitness", "12.0.0"}},
        {"lsb-release",
         {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=20.04\n"}},
         "x86_64",
         {"Ubuntu", "64-bit", "20.4.0"}},
        {"redhat-release",
         {{"etc/redhat-release", "CentOS Linux release 7.9.2009 (Core)\n"}},
         "x86_64",
         {"CentOS", "64-bit", "7.9.2009"}},
        {"SuSE-release",
         {{"etc/SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\nPATCHLEVEL = 3\n"}},
         "x86_64",
         {"SUSE Linux Enterprise Server", "64-bit", "12.3.0"}},
        {"nothing to read", {}, "x86_64", {"Unknown", "64-bit", "Unknown"}},
    };
    // With no release file, name and version are "Unknown" while bitness still follows the
    // machine.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root per case keeps one case's release files from being found by the next.
        testsupport::TempDir root;
        for (const auto& [path, text] : c.files) {
            // Parent folders are made first so that nested paths under etc/ and usr/lib/ can be
            // written.
            std::filesystem::create_directories(std::filesystem::path(root.file(path)).parent_path());
            root.write(path, text);
        }
        // Passing the temporary root and the machine string lets each case fix what detection
        // sees.
        const OsIdentity os = detect_operating_system(root.path(), c.machine);
        EXPECT_EQ(os.name, c.expected.name);
        EXPECT_EQ(os.bitness, c.expected.bitness);
        EXPECT_EQ(os.version, c.expected.version);
    }
}

} // namespace
