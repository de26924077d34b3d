#include "result_record.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logger.h"
#include "own_executable.h"
#include "result_writer.h"

namespace result_record
{
namespace
{

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

struct Record {
    std::vector<std::string> argv;
    std::string mode;
    bool silent = false;
    std::optional<Clock::time_point> start;
    std::chrono::steady_clock::time_point start_steady;

    std::string file_name;
    std::optional<uint64_t> file_size;
    std::string release_id;
    std::string vendor_version;
    std::string framework_version;
    std::optional<Signature> signature;

    std::string system_id, product_name, service_tag, bios_version;
    bool os_known = false;
    std::string os_vendor, os_major_version, os_architecture;

    std::optional<int> validation_status;
    std::string validation_message;
    std::string validation_stage;
    std::optional<bool> lockdown;
    std::string identity_module;

    std::vector<Device> devices;
    std::vector<LeftOutDevice> left_out;
    std::vector<DeviceUpdate> updates;

    std::optional<PluginRun> inventory_run;
    std::optional<PluginRun> update_run;

    bool reboot_required = false;
    bool reboot_requested = false;
    bool power_cycle_required = false;
    bool controller_reset_sent = false;
    std::string error;
};

std::mutex g_mutex;
Record g_record;

template <typename F> void update(F change)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    change(g_record);
}

Json text_or_null(const std::string& s)
{
    return s.empty() ? Json(nullptr) : Json(s);
}

template <typename T> Json value_or_null(const std::optional<T>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

std::string iso_utc(Clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03dZ", static_cast<int>(ms % 1000));
    return std::string(buf, n) + frac;
}

std::string host_name()
{
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return "";
    return buf;
}

// The text in parentheses of an exit-code name; the name itself when it has
// none but is not of the "Exit Code = N" form ("Unknown return code").
Json exit_code_meaning(const std::string& name)
{
    const size_t open = name.find('(');
    const size_t close = name.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return name.substr(open + 1, close - open - 1);
    if (name.empty() || name.rfind("Exit ", 0) == 0)
        return nullptr;
    return name;
}

bool succeeded(StatusCode status)
{
    switch (status) {
    case status::kSuccess:
    case status::kRebootRequired:
    case status::kRebooting:
    case status::kRebootingSoftDependency:
    case status::kPowerCycle:
    case status::kPowerCycleSoftDependency:
    case 88: // virtual AC requested
    case 89: // virtual AC required
        return true;
    default:
        return false;
    }
}

// A reason for a failed run when no step named one.
std::string default_reason(StatusCode status, const Json& meaning)
{
    switch (status) {
    case status::kHardDependency:
        return "A hard dependency is not met";
    case status::kNotApplicable:
        return "The package is not applicable to this system";
    case status::kSameOrOlder:
        return "A soft dependency is not met, or every installed version is the same or newer";
    case status::kNotRoot:
        return "Package execution requires root user privileges";
    case status::kTempFolderFailed:
        return "The temporary working folder cannot be created";
    case status::kInvalidCommandLine:
        return "Invalid command line or option combination";
    case status::kHostUpdatesDisabled:
        return "Updates are disabled from the host by the identity module";
    case status::kAnotherInstance:
        return "An update package is already running";
    case status::kLockdown:
        return "Lockdown mode is enabled";
    default:
        break;
    }
    if (meaning.is_string())
        return meaning.get<std::string>();
    return "The run ended with status " + std::to_string(status);
}

Json plugin_json(const std::optional<PluginRun>& run)
{
    if (!run)
        return nullptr;
    Json j;
    j["command"] = run->command;
    j["outcome"] = run->outcome;
    Json exit_status = nullptr, signal = nullptr;
    if (run->wait_status) {
        if (WIFEXITED(*run->wait_status))
            exit_status = WEXITSTATUS(*run->wait_status);
        else if (WIFSIGNALED(*run->wait_status))
            signal = WTERMSIG(*run->wait_status);
    }
    j["exitStatus"] = exit_status;
    j["signal"] = signal;
    j["durationMs"] = run->duration_ms;
    j["outputBytes"] = run->output_bytes;
    return j;
}

Json comparison_json(const std::optional<int>& c)
{
    if (!c)
        return nullptr;
    return *c > 0 ? "newer" : *c == 0 ? "same" : "older";
}

Json update_json(const DeviceUpdate* u, Json& messages)
{
    messages = Json::array();
    if (!u)
        return nullptr;
    for (const std::string& m : u->messages)
        messages.push_back(m);
    return u->success ? "success" : "failure";
}

Json devices_json(const Record& r)
{
    const DeviceUpdate* whole = nullptr;
    for (const DeviceUpdate& u : r.updates)
        if (u.device_name.empty())
            whole = &u;
    Json list = Json::array();
    std::vector<bool> used(r.updates.size(), false);
    for (const Device& d : r.devices) {
        const DeviceUpdate* u = whole;
        for (size_t i = 0; i < r.updates.size(); ++i) {
            if (!r.updates[i].device_name.empty() && r.updates[i].device_name == d.name) {
                u = &r.updates[i];
                used[i] = true;
            }
        }
        Json j;
        j["name"] = text_or_null(d.name);
        j["fqdd"] = text_or_null(d.fqdd);
        j["componentId"] = value_or_null(d.component_id);
        j["installedVersion"] = text_or_null(d.installed_version);
        j["packageVersion"] = text_or_null(d.package_version);
        j["comparison"] = comparison_json(d.comparison);
        Json messages;
        j["updateResult"] = update_json(u, messages);
        j["statusMessages"] = std::move(messages);
        list.push_back(std::move(j));
    }
    // A device the result names but the validation did not list is kept too.
    for (size_t i = 0; i < r.updates.size(); ++i) {
        if (used[i] || r.updates[i].device_name.empty())
            continue;
        Json j;
        j["name"] = r.updates[i].device_name;
        j["fqdd"] = nullptr;
        j["componentId"] = nullptr;
        j["installedVersion"] = nullptr;
        j["packageVersion"] = nullptr;
        j["comparison"] = nullptr;
        Json messages;
        j["updateResult"] = update_json(&r.updates[i], messages);
        j["statusMessages"] = std::move(messages);
        list.push_back(std::move(j));
    }
    return list;
}

Json left_out_json(const Record& r)
{
    Json list = Json::array();
    for (const LeftOutDevice& d : r.left_out) {
        Json j;
        j["name"] = text_or_null(d.name);
        j["fqdd"] = text_or_null(d.fqdd);
        j["componentId"] = value_or_null(d.component_id);
        j["reason"] = d.reason;
        list.push_back(std::move(j));
    }
    return list;
}

Json build(const Record& r, const RunEnd& end)
{
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = r.start.value_or(now);
    const auto duration =
        r.start
            ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.start_steady)
                  .count()
            : 0;
    const Json meaning = exit_code_meaning(end.exit_code_name);

    Json doc;
    doc["schemaVersion"] = kSchemaVersion;

    Json& package = doc["package"];
    package["fileName"] = text_or_null(r.file_name);
    package["size"] = value_or_null(r.file_size);
    package["releaseId"] = text_or_null(r.release_id);
    package["vendorVersion"] = text_or_null(r.vendor_version);
    package["frameworkVersion"] = text_or_null(r.framework_version);
    if (r.signature) {
        Json& signature = package["signature"];
        signature["status"] = r.signature->status;
        signature["keyNumber"] = text_or_null(r.signature->key_number);
        signature["reason"] = text_or_null(r.signature->reason);
    } else {
        package["signature"] = nullptr;
    }

    Json& run = doc["run"];
    run["argv"] = r.argv;
    run["mode"] = r.mode.empty() ? "unknown" : r.mode;
    run["silent"] = r.silent;
    run["pid"] = static_cast<int64_t>(::getpid());
    run["lockHolder"] = end.lock_holder;
    run["start"] = iso_utc(start);
    run["end"] = iso_utc(now);
    run["durationMs"] = std::max<int64_t>(0, duration);
    run["status"] = end.status;
    run["exitCode"] = end.exit_code;
    run["exitCodeMeaning"] = meaning;
    run["rebootRequired"] = r.reboot_required || end.status == status::kRebootRequired ||
                            end.status == status::kRebooting || end.status == status::kRebootingSoftDependency;
    run["rebootRequested"] = r.reboot_requested;
    run["powerCycleRequired"] =
        r.power_cycle_required || end.status == status::kPowerCycle || end.status == status::kPowerCycleSoftDependency;
    run["controllerResetSent"] = r.controller_reset_sent;
    if (succeeded(end.status))
        run["error"] = nullptr;
    else
        run["error"] = r.error.empty() ? default_reason(end.status, meaning) : r.error;

    Json& system = doc["system"];
    system["hostName"] = text_or_null(host_name());
    system["systemId"] = text_or_null(r.system_id);
    system["productName"] = text_or_null(r.product_name);
    system["serviceTag"] = text_or_null(r.service_tag);
    system["biosVersion"] = text_or_null(r.bios_version);
    if (r.os_known) {
        Json os;
        os["vendor"] = text_or_null(r.os_vendor);
        os["majorVersion"] = text_or_null(r.os_major_version);
        os["architecture"] = text_or_null(r.os_architecture);
        system["operatingSystem"] = std::move(os);
    } else {
        system["operatingSystem"] = nullptr;
    }

    Json& applicability = doc["applicability"];
    applicability["status"] = value_or_null(r.validation_status);
    applicability["message"] = text_or_null(r.validation_message);
    applicability["stage"] = text_or_null(r.validation_stage);
    applicability["lockdown"] = r.lockdown ? Json(*r.lockdown ? "enabled" : "disabled") : Json(nullptr);
    applicability["identityModule"] = text_or_null(r.identity_module);

    doc["devices"] = devices_json(r);
    doc["devicesLeftOut"] = left_out_json(r);

    Json& plugin = doc["plugin"];
    plugin["inventory"] = plugin_json(r.inventory_run);
    plugin["update"] = plugin_json(r.update_run);

    Json& logs = doc["logs"];
    logs["main"] = text_or_null(logger_main_log_path());
    logs["package"] = text_or_null(logger_package_log_path());
    return doc;
}

} // namespace

void begin_run(const std::vector<std::string>& args, const CommandLineOptions& options,
               const std::string& framework_version)
{
    const OwnExecutable& exe = own_executable();
    std::optional<uint64_t> size;
    struct stat st {
    };
    if (exe.valid() && ::fstat(exe.fd, &st) == 0)
        size = static_cast<uint64_t>(st.st_size);
    const std::string name = own_executable_name();
    const std::string mode = mode_of(options);
    update([&](Record& r) {
        r.argv = args;
        r.mode = mode;
        r.silent = options.silent;
        r.start = Clock::now();
        r.start_steady = std::chrono::steady_clock::now();
        r.file_name = name;
        r.file_size = size;
        r.framework_version = framework_version;
    });
}

std::string mode_of(const CommandLineOptions& o)
{
    if (o.invalid)
        return "invalid";
    if (o.verify)
        return "verify";
    if (o.help && !o.silent)
        return "help";
    if (o.list)
        return "list";
    if (o.framework_version)
        return "framework-version";
    if (o.installer_version)
        return "installer-version";
    if (o.version)
        return "version";
    if (o.silent)
        return o.query_inventory ? "query-inventory" : o.check_only ? "check" : "silent";
    if (o.extract_given)
        return "extract";
    return o.check_only ? "check" : "interactive";
}

void set_mode(const std::string& mode)
{
    update([&](Record& r) { r.mode = mode; });
}

void set_package_identity(const std::string& release_id, const std::string& vendor_version)
{
    update([&](Record& r) {
        r.release_id = release_id;
        r.vendor_version = vendor_version;
    });
}

void set_system(const std::string& system_id, const std::string& product_name, const std::string& service_tag,
                const std::string& bios_version)
{
    update([&](Record& r) {
        r.system_id = system_id;
        r.product_name = product_name;
        r.service_tag = service_tag;
        r.bios_version = bios_version;
    });
}

void set_operating_system(const std::string& vendor, const std::string& major_version, const std::string& architecture)
{
    update([&](Record& r) {
        r.os_known = true;
        r.os_vendor = vendor;
        r.os_major_version = major_version;
        r.os_architecture = architecture;
    });
}

void set_applicability(int status, const std::string& message, const std::string& stage)
{
    update([&](Record& r) {
        r.validation_status = status;
        r.validation_message = message;
        r.validation_stage = stage;
    });
}

void set_signature(Signature signature)
{
    update([&](Record& r) { r.signature = std::move(signature); });
}

void set_lockdown(bool enabled)
{
    update([&](Record& r) { r.lockdown = enabled; });
}

void set_identity_module(const std::string& verdict)
{
    update([&](Record& r) { r.identity_module = verdict; });
}

void set_devices(std::vector<Device> devices, std::vector<LeftOutDevice> left_out)
{
    update([&](Record& r) {
        r.devices = std::move(devices);
        r.left_out = std::move(left_out);
    });
}

void set_device_updates(std::vector<DeviceUpdate> updates)
{
    update([&](Record& r) { r.updates = std::move(updates); });
}

void set_inventory_run(PluginRun run)
{
    update([&](Record& r) { r.inventory_run = std::move(run); });
}

void set_update_run(PluginRun run)
{
    update([&](Record& r) { r.update_run = std::move(run); });
}

void set_reboot_required()
{
    update([](Record& r) { r.reboot_required = true; });
}

void set_reboot_requested()
{
    update([](Record& r) { r.reboot_requested = true; });
}

void set_power_cycle_required()
{
    update([](Record& r) { r.power_cycle_required = true; });
}

void set_controller_reset_sent()
{
    update([](Record& r) { r.controller_reset_sent = true; });
}

void set_error(const std::string& reason)
{
    update([&](Record& r) {
        if (r.error.empty())
            r.error = reason;
    });
}

void reset_for_tests()
{
    update([](Record& r) { r = Record{}; });
}

Rendered render(const RunEnd& end)
{
    Json doc;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        doc = build(g_record, end);
    }
    // Arguments, paths and plugin texts may hold any bytes: invalid UTF-8 becomes U+FFFD.
    return {doc.dump(2, ' ', false, Json::error_handler_t::replace),
            doc.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

} // namespace result_record
