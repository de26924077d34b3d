// Linked into every test executable: unless a test installs the simulated
// controller and the kernel-module stubs (and switches host access back on),
// the controller library never runs lsmod/modprobe/rmmod or opens an IPMI
// device. The weak reference keeps executables that do not link the library
// free of it.
extern "C" void SetIPMIHostAccessForTests(bool allowed) __attribute__((weak));

namespace
{

[[maybe_unused]] const bool g_hostIsolated = [] {
    if (SetIPMIHostAccessForTests)
        SetIPMIHostAccessForTests(false);
    return true;
}();

} // namespace
