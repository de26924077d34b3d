// Builds and evaluates R activation rules over D devices in a scratch folder
// and prints the times and the peak resident set size.
//   activationrule_bench [rules] [devices]      (default 1000 5000)
// Every rule but the one of the highest index is false and has to look at
// every device, so evaluation is the worst case: rules x devices checks.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "activationrule/QRTActivationRuleEngineBuilder.h"
#include "activationrule/QRTImplActivationRuleEngine.h"
#include "qr_platform.h"
#include "util/file_io.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Returns the elapsed steady-clock time since start in milliseconds, as a double so fractions of a
// millisecond survive.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string hex4(int value)
{
    char buf[16];
    // Only the low 16 bits are printed, so the text always has four hex digits: for example 70000
    // (0x11170) becomes "0x1170".
    std::snprintf(buf, sizeof buf, "0x%04X", value & 0xFFFF);
    return buf;
}

// Even j get a component number and odd j get PCI identities derived from j, j*7 and j*13.
// make_package builds its one matching rule from the same formulas.
std::string make_devices(int count)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SVMValidation lang=\"en\">\n";
    for (int j = 0; j < count; ++j) {
        // The version depends on j alone; for j = 23 it is "1.3.23".
        const std::string version = "1." + std::to_string(j % 10) + "." + std::to_string(j);
        if (j % 2 == 0)
            text +=
                "<Device display=\"Component " + std::to_string(j) + "\" componentID=\"" + std::to_string(j) + "\">";
        else
            text += "<Device display=\"Adapter " + std::to_string(j) + "\" vendorID=\"" + hex4(j) +
                    "\" subVendorID=\"0x1028\" deviceID=\"" + hex4(j * 7) + "\" subDeviceID=\"" + hex4(j * 13) +
                    "\" enum=\"" + std::to_string(j) + "\">";
        // A j divisible by 3 gets BIOS and every other j gets FRMW, so j = 4 is FRMW and j = 6 is
        // BIOS.
        text += "<Application display=\"Firmware\" componentType=\"" + std::string(j % 3 ? "FRMW" : "BIOS") +
                "\" version=\"" + version + "\"><Package version=\"" + version +
                "\"/></Application>"
                "<Validation result=\"true\" type=\"upgrade\"><Message>ok</Message></Validation></Device>\n";
    }
    return text + "<TargetCompareState>1</TargetCompareState></SVMValidation>\n";
}

// Rule bodies that are false for every device and scan all of them.
std::string false_condition(int i)
{
    // The condition shape depends on i % 4, so the false rules cycle through four mixes of AND,
    // OR, NOT and the rule kinds.
    switch (i % 4) {
    case 0:
        return "<AND><ComponentRule version=\"9.9." + std::to_string(i) + "\"><Device componentID=\"" +
               std::to_string(2 * i) + "\"/><ComponentType value=\"BIOS\"/></ComponentRule><RebootRequiredRule/></AND>";
    case 1:
        return "<AND><ComparisonRule attributeName=\"vendorVersion\" format=\"A.B.C\" operator=\"LessThan\" "
               "formatPartForComparison=\"C\"/><BMCResetRequiredRule/></AND>";
    case 2:
        return "<AND><NOT><VersionRule version=\"0.0." + std::to_string(i) +
               "\"/></NOT><ComponentRule><Device vendorID=\"0xFFFF\" subVendorID=\"0x1028\" deviceID=\"0x0001\" "
               "subDeviceID=\"0x0001\"/></ComponentRule><ContainerPowerCycleRequiredRule/></AND>";
    default:
        return "<OR><ComponentRule version=\"1.0\"><Device componentID=\"none\"/><ComponentType value=\"FRMW\"/>"
               "</ComponentRule><VersionRule version=\"none\"/><SystemRule/></OR>";
    }
}

std::string make_package(int rules, int devices)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SoftwareComponent>\n<ActivationRules>\n";
    // With the default 5000 devices, last is 4999. It is odd, so the rule uses its PCI identity,
    // version "1.9.4999" and type FRMW, exactly as make_devices wrote device 4999.
    const int last = devices - 1; // the rule of the highest index matches the last device
    for (int i = 0; i < rules; ++i) {
        // Written in a scrambled order so that the engine has to sort.
        const int index = static_cast<int>((static_cast<long long>(i) * 7919) % rules);
        text += "<Rule index=\"" + std::to_string(index) + "\" name=\"rule " + std::to_string(index) + "\">";
        // The matching rule is keyed to the final index, rules - 1, not to the loop position i. It
        // can therefore sit anywhere in the written file.
        if (index == rules - 1) {
            text += "<Message text=\"Reboot after the update.\"/><AND><ComponentRule version=\"1." +
                    std::to_string(last % 10) + "." + std::to_string(last) + "\">";
            text += last % 2 == 0 ? "<Device componentID=\"" + std::to_string(last) + "\"/>"
                                  : "<Device vendorID=\"" + hex4(last) + "\" subVendorID=\"0x1028\" deviceID=\"" +
                                        hex4(last * 7) + "\" subDeviceID=\"" + hex4(last * 13) + "\"/>";
            text += "<ComponentType value=\"" + std::string(last % 3 ? "FRMW" : "BIOS") +
                    "\"/></ComponentRule><RebootRequiredRule/></AND>";
        } else {
            text += "<Message text=\"Rule " + std::to_string(index) + "\"/>" + false_condition(index);
        }
        text += "</Rule>\n";
    }
    return text + "</ActivationRules>\n</SoftwareComponent>\n";
}

long peak_rss_kb()
{
    // The struct is zero-initialised, so a failed getrusage reports 0. On Linux ru_maxrss is in
    // kilobytes.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi returns 0 for text that is not a number, and the check below rejects that.
    const int rules = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 5000;
    if (rules < 1 || devices < 1) {
        std::fprintf(stderr, "usage: %s [rules >= 1] [devices >= 1]\n", argv[0]);
        return 2;
    }

    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array, not
    // a string literal.
    char tmpl[] = "/tmp/qr-rules-bench.XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::filesystem::path dir = tmpl;
    // The working folder changes before the files are written, so the relative names below land in
    // the scratch folder.
    std::filesystem::current_path(dir);

    const std::string package = make_package(rules, devices);
    const std::string validation = make_devices(devices);
    util::write_file("package.xml", package);
    util::write_file("validation.xml", validation);
    // This reading is taken after both documents were generated, so it already includes their
    // strings.
    const long rssBefore = peak_rss_kb();

    // End to end, as the flows call it: load both files, build, evaluate.
    auto start = Clock::now();
    // This figure covers the whole call, so it includes reading and parsing both files as well as
    // building and evaluating.
    const uint32_t mask = EvaluateActivationRules();
    const double totalMs = ms_since(start);

    // The same texts through the engine directly, to split building from evaluating.
    const std::string ruleText = package.substr(
        package.find("<ActivationRules>"), package.find("</ActivationRules>") + 18 - package.find("<ActivationRules>"));
    start = Clock::now();
    std::unique_ptr<IQRTActivationRuleEngine> engine;
    // The engine is built from the ActivationRules element alone, cut out of the package text,
    // together with the full validation text.
    const uint32_t code = QRTActivationRuleEngineBuilder::CreateActivationRuleEngine(ruleText, validation, engine);
    const double buildMs = ms_since(start);
    start = Clock::now();
    std::unique_ptr<IQRTActivationRuleResult> result;
    // Evaluate runs only when the build returned 0. Otherwise held is false and evalMs measures
    // almost nothing.
    const bool held = code == 0 && engine->Evaluate(result);
    const double evalMs = ms_since(start);
    engine.reset();

    // A null message is printed as "(null)" rather than passed to std::string.
    std::string message = GetActivationRuleMessage() ? GetActivationRuleMessage() : "(null)";
    // Each newline becomes the two characters "\n". The next search starts two places on, past the
    // inserted backslash and n.
    for (size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at + 2))
        message.replace(at, 1, "\\n");
    std::printf("rules %d, devices %d: mask %u, message \"%s\", code %u, held %d\n", rules, devices, mask,
                message.c_str(), code, held ? 1 : 0);
    std::printf("  EvaluateActivationRules total %.1f ms\n", totalMs);
    std::printf("  engine build %.1f ms, evaluate %.1f ms (%.2f ns per rule x device)\n", buildMs, evalMs,
                evalMs * 1e6 / (static_cast<double>(rules) * devices));
    std::printf("  documents %.1f MB + %.1f MB; peak RSS %ld KB (before the engine: %ld KB)\n",
                static_cast<double>(package.size()) / 1e6, static_cast<double>(validation.size()) / 1e6, peak_rss_kb(),
                rssBefore);
    std::printf("summary: %5d rules x %5d devices: total %7.1f ms, build %6.1f ms, evaluate %6.1f ms "
                "(%5.2f ns per rule x device), peak RSS %ld KB\n",
                rules, devices, totalMs, buildMs, evalMs, evalMs * 1e6 / (static_cast<double>(rules) * devices),
                peak_rss_kb());

    // The process leaves the scratch folder before deleting it.
    std::filesystem::current_path("/");
    std::error_code ec;
    // This overload reports errors through ec instead of throwing, so a failed removal does not
    // change the exit status.
    std::filesystem::remove_all(dir, ec);
    // The exit status is 0 only when EvaluateActivationRules returned 4.
    return mask == 4 ? 0 : 1;
}
