/*
 * Keeps one record of the run for the whole process behind a single mutex, together with the
 * steady-clock moment the run began. Every setter goes through update, which takes the lock and
 * applies a small change to the shared record. Most setters overwrite their fields, but set_error
 * and set_interrupted keep the first value, add_skipped_step ignores repeats, and
 * set_operating_system merges field by field. begin_run resets everything and must come first, or
 * durations are measured from the clock's epoch. render copies the record under the lock and
 * builds the JSON outside it.
 */
#include "qr_result_record/result_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "qr_common_utility/own_executable.h"
#include "qr_logger/logger.h"
#include "qr_result_record/result_writer.h"

namespace result_record
{
namespace
{

using Clock = std::chrono::system_clock;

// Guards both g_record and g_start_steady; render reads the two under one lock so the duration
// belongs to the record it copies.
std::mutex g_mutex;
Record g_record;
// A steady clock, so wall-clock changes during the run do not alter the reported duration.
std::chrono::steady_clock::time_point g_start_steady;

// std::mutex is not recursive, so a change passed here must never call update or render itself, or
// the thread deadlocks.
template <typename F> void update(F change)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    change(g_record);
}

std::string host_name()
{
    // Zero-filled, and gethostname gets one byte less than the buffer, so the result stays
    // terminated even if a long name is cut; on failure the host name is empty.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return "";
    return buf;
}

} // namespace

void begin_run(const std::vector<std::string>& args, const CommandLineOptions& options,
               const std::string& framework_version)
{
    // The size comes from fstat on the program's own descriptor; when that is invalid or fstat
    // fails, file_size stays an empty optional.
    const OwnExecutable& exe = own_executable();
    std::optional<uint64_t> size;
    struct stat st {
    };
    if (exe.valid() && ::fstat(exe.fd, &st) == 0)
        size = static_cast<uint64_t>(st.st_size);
    const std::string name = own_executable_name();
    const std::string mode = mode_of(options);
    // Everything slow is gathered before this point, so the lock is held only for the assignments.
    update([&](Record& r) {
        // Dropping the earlier record first keeps no field of a previous run alive.
        r = Record{};
        g_start_steady = std::chrono::steady_clock::now();
        r.argv = args;
        r.mode = mode;
        r.silent = options.silent;
        r.start = Clock::now();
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

void set_system(const run_facts::System& system)
{
    update([&](Record& r) { r.system = system; });
}

void set_operating_system(const run_facts::OperatingSystem& os)
{
    update([&](Record& r) {
        // The first call creates the operating system entry; later calls fill in only the fields
        // they know.
        run_facts::OperatingSystem& known = r.operating_system ? *r.operating_system : r.operating_system.emplace();
        // A later source that lacks a field (the inventory reader does not take
        // the detected entry's "osMajorVersion") keeps what an earlier one knew.
        for (auto [field, value] :
             {std::pair{&known.vendor, &os.vendor}, std::pair{&known.major_version, &os.major_version},
              std::pair{&known.architecture, &os.architecture}})
            if (!value->empty())
                *field = *value;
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
        // The first reason wins; later failures that follow from it do not overwrite it.
        if (r.error.empty())
            r.error = reason;
    });
}

void set_interrupted(int signal)
{
    update([&](Record& r) {
        // Only the first signal is kept, even if more arrive.
        if (!r.interrupted_by)
            r.interrupted_by = signal;
    });
}

void add_skipped_step(const std::string& step)
{
    update([&](Record& r) {
        // A linear search keeps the steps in the order they were first skipped, each named once.
        if (std::find(r.skipped_steps.begin(), r.skipped_steps.end(), step) == r.skipped_steps.end())
            r.skipped_steps.push_back(step);
    });
}

void set_declined(const std::string& how)
{
    update([&](Record& r) { r.declined = how; });
}

Rendered render(const RunEnd& end)
{
    // Host name, pid and log paths are fetched before the lock is taken; only the duration has to
    // match the copied record.
    WrittenAt at{Clock::now(),
                 0,
                 static_cast<int64_t>(::getpid()),
                 host_name(),
                 logger_main_log_path(),
                 logger_package_log_path()};
    Record record;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Rendering works on this copy, so setters on other threads never wait while the JSON is
        // built.
        record = g_record;
        at.duration_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start_steady)
                .count();
    }
    return render_record(record, end, at);
}

} // namespace result_record
