#include "qr_selfextractable/view/framework_cli/interactive_steps.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "qr_action_invoker/dependency_check/dependency_check.h"
#include "qr_common_utility/termination.h"
#include "util/printable.h"

namespace
{

std::string first_display(const std::vector<Display>& displays)
{
    return displays.empty() ? std::string() : displays.front().cdata;
}

// One entry per line; the lists of the release notes are short.
void append_line(std::string& out, const std::string& item)
{
    if (item.empty())
        return;
    if (!out.empty())
        out += "\n";
    out += item;
}

std::string supported_devices(const PackageDescription& package)
{
    std::string out;
    for (const Device& d : package.devices)
        append_line(out, first_display(d.displays));
    return out;
}

// "Brand Model" per model; a brand without models stands alone.
std::string supported_systems(const PackageDescription& package)
{
    std::string out;
    for (const Brand& b : package.brands) {
        std::string brand = first_display(b.displays);
        if (b.models.empty())
            append_line(out, brand);
        for (const Model& m : b.models) {
            std::string model = first_display(m.displays);
            append_line(out, brand.empty() ? model : model.empty() ? brand : brand + " " + model);
        }
    }
    return out;
}

// Its display text, else vendor and architecture.
std::string supported_operating_systems(const PackageDescription& package)
{
    std::string out;
    for (const OperatingSystem& os : package.supported_operating_systems) {
        std::string name = first_display(os.displays);
        if (name.empty())
            name = os.osVendor + (os.osArch.empty() || os.osVendor.empty() ? "" : " ") + os.osArch;
        append_line(out, name);
    }
    return out;
}

// What is kept of a typed line; an answer is a few letters, a longer line
// is read to its end but is no answer.
constexpr size_t kKeptLineBytes = 4096;

// One line from fd, read a byte at a time so that nothing after it is taken
// from the input; *too_long when the line with its line feed is longer than
// kKeptLineBytes (only those are kept). False at the end of the input with
// nothing read.
bool read_line(int fd, std::string& line, bool* too_long)
{
    line.clear();
    *too_long = false;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue; // an ignored Ctrl-C
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A standard input inherited non-blocking: wait for the user.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (n <= 0)
            return !line.empty() || *too_long;
        if (line.size() < kKeptLineBytes)
            line += c;
        else
            *too_long = true;
        if (c == '\n')
            return true;
    }
}

std::string_view cut(std::string_view line)
{
    line = line.substr(0, line.find('\n'));
    return line.substr(0, line.find('\r'));
}

} // namespace

std::string release_notes_text(const PackageDescription& package)
{
    std::string text = "This update package is published by the system's manufacturer; read these notes before "
                       "applying it.";
    text += "\n\nRelease Title\n" + package.name_text;
    text += "\n\nRelease Date\n" + package.releaseDate;
    text += std::string("\n\nReboot Required\n") + (package.rebootRequired ? "YES" : "NO");
    text += "\n\nDescription\n" + package.description_text;
    text += "\n\nSupported Device(s)\n" + supported_devices(package);
    text += "\n\nSupported Systems\n" + supported_systems(package);
    text += "\n\nSupported Operating System(s)\n" + supported_operating_systems(package);
    text += "\n\nFixes / Enhancements\n" + first_display(package.RevisionHistory.displays);
    text += "\n\nImportant Device Information\n" + first_display(package.ImportantInfo.displays);
    return text;
}

Answer classify_answer(std::string_view line)
{
    line = cut(line);
    for (std::string_view yes : {"Y", "Yes", "y", "yes"}) {
        if (line == yes)
            return Answer::Yes;
    }
    for (std::string_view no : {"N", "No", "n", "no"}) {
        if (line == no)
            return Answer::No;
    }
    return Answer::Invalid;
}

TypedAnswer read_answer(int fd, FILE* out)
{
    TypedAnswer answer;
    std::string line;
    bool too_long = false;
    // An answer may never come: a signal meanwhile ends the run at once.
    auto next_line = [&] {
        TerminationWindow waiting;
        return read_line(fd, line, &too_long);
    };
    while (next_line()) {
        Answer a = too_long ? Answer::Invalid : classify_answer(line);
        if (a != Answer::Invalid) {
            answer.yes = a == Answer::Yes;
            answer.text = std::string(cut(line));
            return answer;
        }
        std::fputs("Invalid input.\n", out);
        std::fflush(out);
    }
    answer.end_of_input = true;
    return answer;
}

std::string installed_versions_text(const std::vector<InstalledVersion>& installed, bool reboot_required)
{
    std::string out;
    for (const InstalledVersion& v : installed) {
        out += "\nDevice: " + util::printable_text(v.device_name) + "\n\n";
        switch (version_compare(v.installed_version, v.package_version)) {
        case 1:
            out += "The version of this Update Package is greater than the currently installed version. \n";
            break;
        case 0:
            out += "The version of this Update Package is similar as the currently installed version. \n";
            break;
        default:
            out += "The version of this Update Package is lesser than the currently installed version. \n";
            break;
        }
        out += "Software application name: " + util::printable_text(v.application_name) + "\n";
        out += "Package version: " + util::printable_text(v.package_version) + "\n";
        out += "Installed version: " + util::printable_text(v.installed_version) + "\n";
    }
    if (reboot_required)
        out += "\nRequires Power Cycle for activating the updated firmware\n\n";
    return out;
}

std::string update_entries_text(const std::vector<UpdateEntry>& entries)
{
    std::string out;
    for (const UpdateEntry& e : entries) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely on "\t" + temporary.
        out.append("\nDevice: ").append(util::printable_text(e.device_name)).append("\n");
        out.append("\tApplication: ").append(util::printable_text(e.application_name)).append("\n");
        for (const StatusMessage& m : e.messages)
            out.append("\t").append(util::printable_text(m.text)).append("\n");
    }
    return out;
}
