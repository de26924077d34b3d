/*
 * Turns a Record, the run's end and the facts known at writing time into a JSON document with
 * ordered keys, rendered both indented and on one line. `build` fills the package, run, system,
 * applicability, devices, plugin and logs sections, turning empty strings and absent optionals
 * into null. At its centre, update results are matched to devices. Each result gets candidate
 * devices by its strongest match, results that share a device are joined into groups, and group
 * sizes label each device "identity", "name" or "ambiguous". Package-wide results then fill the
 * devices no result named. A device shows its results' messages and combined outcome, and results
 * that reach no device are listed apart.
 */
#include "qr_result_record/record_json.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace result_record
{
namespace
{

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// An empty string becomes null, so consumers see absence rather than "".
Json text_or_null(const std::string& s)
{
    return s.empty() ? Json(nullptr) : Json(s);
}

template <typename T> Json value_or_null(const std::optional<T>& v)
{
    return v ? Json(*v) : Json(nullptr);
}

// The time is split into whole seconds and milliseconds: 1500 ms after the epoch gives
// "1970-01-01T00:00:01.500Z". `frac` holds ".123Z" plus the terminator.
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

// The text in parentheses of an exit-code name; the name itself when it has
// none but is not of the "Exit Code = N" form ("Unknown return code").
Json exit_code_meaning(const std::string& name)
{
    // The first '(' and the last ')' bound the meaning: "Reboot (required)" gives "required".
    // "Exit Code = 5" gives null, and "Unknown return code" gives itself.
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
    // A status listed here makes the run's error null, even when the record holds an error text.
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
    // Known failures get fixed texts; otherwise the exit-code meaning is used when it is text, and
    // the status number when it is not, for example "The run ended with status 7".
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
    // The wait status is decoded with the POSIX macros. A missing status, or one that is neither
    // an exit nor a signal, leaves both fields null.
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
    j["errorOutputBytes"] = run->error_output_bytes;
    j["timeLimitSeconds"] = value_or_null(run->time_limit_seconds);
    return j;
}

Json comparison_json(const std::optional<int>& c)
{
    if (!c)
        return nullptr;
    // Only the sign counts: 1 gives "newer", 0 "same", -2 "older".
    return *c > 0 ? "newer" : *c == 0 ? "same" : "older";
}

// A result is package-wide only when it has no name, no component id and every identity field
// empty.
bool package_wide(const DeviceUpdate& u)
{
    const DeviceIdentity& i = u.identity;
    return u.device_name.empty() && !u.component_id && i.vendor_id.empty() && i.device_id.empty() &&
           i.sub_vendor_id.empty() && i.sub_device_id.empty() && i.instance.empty();
}

enum class Match { None, Name, Identity };

// Whether a result may belong to a device: no identity field that both know
// differs, and at least one agrees; the name decides only where no identity
// field is known to both.
Match match_of(const DeviceUpdate& u, const Device& d)
{
    // `compared` records whether any identity field was known to both sides. `field` passes when
    // either side is empty, because an unknown field cannot conflict. A result with vendor "1028"
    // and no device id matches a device with vendor "1028" and device "abc" by identity.
    bool compared = false;
    auto field = [&compared](const std::string& a, const std::string& b) {
        if (a.empty() || b.empty())
            return true;
        compared = true;
        return a == b;
    };
    // Differing component ids rule out the device whatever the other fields say.
    if (u.component_id && d.component_id) {
        compared = true;
        if (*u.component_id != *d.component_id)
            return Match::None;
    }
    const DeviceIdentity &a = u.identity, &b = d.identity;
    if (!field(a.vendor_id, b.vendor_id) || !field(a.device_id, b.device_id) ||
        !field(a.sub_vendor_id, b.sub_vendor_id) || !field(a.sub_device_id, b.sub_device_id) ||
        !field(a.instance, b.instance))
        return Match::None;
    if (compared)
        return Match::Identity;
    // The name is consulted only when no identity field was known to both; once identity agrees,
    // the name does not matter here.
    return !u.device_name.empty() && u.device_name == d.name ? Match::Name : Match::None;
}

// Results and devices that may belong together, joined into groups; a group
// of one result and one device is a match, a larger one cannot be split.
struct Matching {
    std::vector<std::vector<size_t>> results_of;       // per device: its results, in document order
    std::vector<const char*> how;                      // per device: "identity", "name", "ambiguous", "package"
    std::vector<std::optional<std::string>> unmatched; // per result: why it matches no device
};

Matching match_results(const Record& r)
{
    const size_t nd = r.devices.size(), nu = r.updates.size();
    // `how` starts null for every device, meaning no result reached it, and is rendered as null.
    Matching m{std::vector<std::vector<size_t>>(nd), std::vector<const char*>(nd, nullptr),
               std::vector<std::optional<std::string>>(nu)};
    std::vector<std::vector<size_t>> candidates(nu);
    // The strongest kind of match each result reached over all devices.
    std::vector<Match> level(nu, Match::None);
    for (size_t u = 0; u < nu; ++u) {
        // Package-wide results get no candidates here; they are spread over devices after
        // grouping.
        if (package_wide(r.updates[u]))
            continue;
        std::vector<Match> kinds(nd, Match::None);
        for (size_t d = 0; d < nd; ++d) {
            kinds[d] = match_of(r.updates[u], r.devices[d]);
            level[u] = std::max(level[u], kinds[d]);
        }
        // Only the strongest kind of match counts: a device that shares just
        // the name never takes the result from one that shares the identity.
        for (size_t d = 0; d < nd; ++d)
            if (kinds[d] != Match::None && kinds[d] == level[u])
                candidates[u].push_back(d);
        // Among look-alikes the name is the last word: it narrows, never widens.
        if (candidates[u].size() > 1) {
            // For example, two identity candidates "NIC 1" and "NIC 2" and a result named "NIC 2"
            // leave one candidate; when no candidate carries the result's name, all of them stay.
            std::vector<size_t> named;
            for (size_t d : candidates[u])
                if (r.devices[d].name == r.updates[u].device_name)
                    named.push_back(d);
            if (!named.empty())
                candidates[u] = std::move(named);
        }
        // The reason depends only on whether the run had any device at all.
        if (candidates[u].empty())
            m.unmatched[u] = nd == 0 ? "the run matched no device" : "no matched device has this identity or name";
    }
    // Groups: union of results that share a candidate device.
    std::vector<size_t> group(nu);
    for (size_t u = 0; u < nu; ++u)
        group[u] = u;
    // Union-find over result indexes; `root` shortens paths as it walks.
    std::function<size_t(size_t)> root = [&](size_t u) { return group[u] == u ? u : group[u] = root(group[u]); };
    // The first result that claims each device. A later claimant merges its group with the
    // owner's, so results 0 and 1 that both name device 3 end up in one group.
    std::vector<std::optional<size_t>> owner(nd);
    for (size_t u = 0; u < nu; ++u)
        for (size_t d : candidates[u]) {
            if (owner[d])
                group[root(u)] = root(*owner[d]);
            else
                owner[d] = u;
        }
    // The counts are taken after all unions, so every root is final. They record how many results
    // with candidates, and how many claimed devices, each group holds.
    std::vector<size_t> results_in(nu, 0), devices_in(nu, 0);
    for (size_t u = 0; u < nu; ++u)
        if (!candidates[u].empty())
            ++results_in[root(u)];
    for (size_t d = 0; d < nd; ++d)
        if (owner[d])
            ++devices_in[root(*owner[d])];
    for (size_t u = 0; u < nu; ++u)
        for (size_t d : candidates[u]) {
            m.results_of[d].push_back(u);
            const size_t g = root(u);
            // Only a group of exactly one result and one device is labelled by that result's match
            // level. A result with candidates {0, 1} makes a group of one result and two devices,
            // so both devices get "ambiguous" and show that result.
            m.how[d] = results_in[g] == 1 && devices_in[g] == 1 ? (level[u] == Match::Identity ? "identity" : "name")
                                                                : "ambiguous";
        }
    // A result without devices stands for every device the results did not name.
    for (size_t u = 0; u < nu; ++u) {
        if (!package_wide(r.updates[u]))
            continue;
        for (size_t d = 0; d < nd; ++d)
            if (m.results_of[d].empty() || std::string_view(m.how[d]) == "package") {
                m.results_of[d].push_back(u);
                m.how[d] = "package";
            }
    }
    return m;
}

Json messages_of(const Record& r, const std::vector<size_t>& results)
{
    Json messages = Json::array();
    // Messages are joined in the order of the results, keeping each result's own order.
    for (size_t u : results)
        for (const std::string& text : r.updates[u].messages)
            messages.push_back(text);
    return messages;
}

// Several results for one device: a failure among them is the device's result.
Json outcome_of(const Record& r, const std::vector<size_t>& results)
{
    // No results give null; one failing result among several makes the outcome "failure".
    if (results.empty())
        return nullptr;
    const bool all = std::all_of(results.begin(), results.end(), [&](size_t u) { return r.updates[u].success; });
    return all ? "success" : "failure";
}

Json id_or_null(const std::string& id)
{
    return text_or_null(id);
}

Json devices_json(const Record& r, const Matching& m)
{
    Json list = Json::array();
    for (size_t d = 0; d < r.devices.size(); ++d) {
        const Device& device = r.devices[d];
        Json j;
        j["name"] = text_or_null(device.name);
        j["fqdd"] = text_or_null(device.fqdd);
        j["componentId"] = value_or_null(device.component_id);
        j["installedVersion"] = text_or_null(device.installed_version);
        j["packageVersion"] = text_or_null(device.package_version);
        j["comparison"] = comparison_json(device.comparison);
        j["updateResult"] = outcome_of(r, m.results_of[d]);
        j["statusMessages"] = messages_of(r, m.results_of[d]);
        j["updateMatch"] = m.how[d] ? Json(m.how[d]) : Json(nullptr);
        list.push_back(std::move(j));
    }
    return list;
}

// Results the document holds that match no device of the run, in document order.
Json unmatched_json(const Record& r, const Matching& m)
{
    Json list = Json::array();
    for (size_t u = 0; u < r.updates.size(); ++u) {
        if (!m.unmatched[u])
            continue;
        const DeviceUpdate& update = r.updates[u];
        Json j;
        j["name"] = text_or_null(update.device_name);
        j["componentId"] = value_or_null(update.component_id);
        j["vendorId"] = id_or_null(update.identity.vendor_id);
        j["deviceId"] = id_or_null(update.identity.device_id);
        j["subVendorId"] = id_or_null(update.identity.sub_vendor_id);
        j["subDeviceId"] = id_or_null(update.identity.sub_device_id);
        j["instance"] = text_or_null(update.identity.instance);
        j["updateResult"] = update.success ? "success" : "failure";
        // The single-index list reuses `messages_of` for this one result.
        j["statusMessages"] = messages_of(r, {u});
        j["reason"] = *m.unmatched[u];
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

Json build(const Record& r, const RunEnd& end, const WrittenAt& at)
{
    const Clock::time_point now = at.now;
    // Without a start time the run is treated as starting and ending now, with duration 0; a
    // negative duration is shown as 0.
    const Clock::time_point start = r.start.value_or(now);
    const int64_t duration = r.start ? at.duration_ms : 0;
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
    run["pid"] = at.pid;
    run["lockHolder"] = end.lock_holder;
    run["start"] = iso_utc(start);
    run["end"] = iso_utc(now);
    run["durationMs"] = std::max<int64_t>(0, duration);
    run["status"] = end.status;
    run["exitCode"] = end.exit_code;
    run["exitCodeMeaning"] = meaning;
    // A reboot counts as required when the record says so or when the final status is one of the
    // reboot statuses.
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
    if (r.interrupted_by) {
        Json interrupted;
        interrupted["signal"] = *r.interrupted_by;
        // glibc's `sigabbrev_np` returns the name without "SIG", or null for an unknown number: 15
        // gives "SIGTERM", and an unknown number is shown as its decimal text.
        const char* abbrev = ::sigabbrev_np(*r.interrupted_by);
        interrupted["signalName"] = abbrev ? std::string("SIG") + abbrev : std::to_string(*r.interrupted_by);
        interrupted["skippedSteps"] = r.skipped_steps;
        run["interrupted"] = std::move(interrupted);
    } else {
        run["interrupted"] = nullptr;
    }
    run["declined"] = text_or_null(r.declined);

    Json& system = doc["system"];
    system["hostName"] = text_or_null(at.host_name);
    system["systemId"] = text_or_null(r.system.system_id);
    system["productName"] = text_or_null(r.system.product_name);
    system["serviceTag"] = text_or_null(r.system.service_tag);
    system["biosVersion"] = text_or_null(r.system.bios_version);
    if (r.operating_system) {
        Json os;
        os["vendor"] = text_or_null(r.operating_system->vendor);
        os["majorVersion"] = text_or_null(r.operating_system->major_version);
        os["architecture"] = text_or_null(r.operating_system->architecture);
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

    // One matching serves both lists, so a result appears either under devices or among the
    // unmatched results, never both.
    const Matching matching = match_results(r);
    doc["devices"] = devices_json(r, matching);
    doc["devicesLeftOut"] = left_out_json(r);
    doc["unmatchedUpdateResults"] = unmatched_json(r, matching);

    Json& plugin = doc["plugin"];
    plugin["inventory"] = plugin_json(r.inventory_run);
    plugin["update"] = plugin_json(r.update_run);

    Json& logs = doc["logs"];
    logs["main"] = text_or_null(at.main_log);
    logs["package"] = text_or_null(at.package_log);
    return doc;
}

} // namespace

Rendered render_record(const Record& record, const RunEnd& end, const WrittenAt& at)
{
    // The first text is indented by two spaces, the second is on one line. `ensure_ascii` false
    // keeps non-ASCII text as UTF-8 rather than escaping it.
    const Json doc = build(record, end, at);
    // Arguments, paths and plugin texts may hold any bytes: invalid UTF-8 becomes U+FFFD.
    return {doc.dump(2, ' ', false, Json::error_handler_t::replace),
            doc.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

} // namespace result_record
