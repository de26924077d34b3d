"""vorn_summary: the last step of each host of a wave, in the controller's own
process. The wave's first host writes the fleet summary: summary.json (one
record per host this rollout reached, after the records of earlier rollouts
of the same package into the same folder for the hosts it did not reach; a
summary is of one package, so records of another are dropped) and summary.md from it
(templates/summary.md.j2). Then every host whose outcome is failed or
not_reached fails, which the rollout's threshold counts. One task per host in
place of a summary task for the wave and a failing task for each host.

Arguments: results_dir, package_name. A host was reached in this rollout when
it has vorn_copied; its outcome is vorn_outcome (set where the common path
left it: the rescue, the check after a reboot) or else vorn_result's."""
import json
import os

from ansible.plugins.action import ActionBase

DONE = ("updated", "updated_reboot_pending", "rebooted")
KEPT = ("unchanged", "not_applicable")
FAILED = ("failed", "not_reached")


def versions(devices, key):
    return ", ".join("" if key not in d else str(d[key]) for d in devices) or None


def ending(hv):
    """(outcome, error, result of the run) of a host, from its variables."""
    result = hv["vorn_result"] if "vorn_result" in hv else {}
    if "outcome" not in result or result.get("failed"):
        result = {}
    outcome = hv["vorn_outcome"] if "vorn_outcome" in hv else result.get("outcome", "not_reached")
    error = hv["vorn_error"] if "vorn_error" in hv else result.get("error")
    return outcome, error, result


def record(host, hv, package_name):
    """One host's line of the summary."""
    outcome, error, result = ending(hv)
    doc = result.get("doc") or {}
    run = doc.get("run") or {}
    devices = doc.get("devices") or []
    before = versions(devices, "installedVersion")
    after = versions(devices, "packageVersion") if outcome in DONE else before if outcome in KEPT else None
    return {
        "host": host,
        "outcome": outcome,
        "exitCode": result.get("exit_code"),
        "versionBefore": before,
        "versionAfter": after,
        "error": (error or run.get("error") or "failed") if outcome in FAILED else None,
        "package": package_name,
        "hostName": (doc.get("system") or {}).get("hostName"),
        "end": run.get("end"),
    }


def write(path, text):
    part = "%s.%d.part" % (path, os.getpid())
    with open(part, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(part, 0o644)
    os.replace(part, path)


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(("results_dir", "package_name"))
    _supports_check_mode = True

    def _write_summary(self, task_vars, folder, package_name):
        hostvars = task_vars["hostvars"]
        new = []
        for host in task_vars["ansible_play_hosts_all"]:
            hv = hostvars[host]
            if "vorn_copied" in hv:
                new.append(record(host, hv, package_name))
        path = os.path.join(folder, "summary.json")
        try:
            with open(path, encoding="utf-8") as f:
                old = json.load(f)
        except FileNotFoundError:
            old = []
        names = {r["host"] for r in new}
        kept = [r for r in old if r.get("package") == package_name and r["host"] not in names]
        records = sorted(kept + new, key=lambda r: r["host"])
        os.makedirs(folder, mode=0o755, exist_ok=True)
        # As to_nice_json writes it.
        write(path, json.dumps(records, indent=4, sort_keys=True, separators=(",", ": ")) + "\n")
        with open(self._find_needle("templates", "summary.md.j2"), encoding="utf-8") as f:
            template = f.read()
        variables = dict(task_vars, vorn_records=records, vorn_results_dir=folder, vorn_package_name=package_name)
        with self._templar.set_temporary_context(available_variables=variables):
            text = self._templar.do_template(template, preserve_trailing_newlines=True, escape_backslashes=False)
        write(os.path.join(folder, "summary.md"), text)
        return len(records)

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        # The controller's files: a host's "changed" tells what changed on the host.
        result["changed"] = False
        if task_vars["inventory_hostname"] == task_vars["ansible_play_batch"][0]:
            result["records"] = self._write_summary(task_vars, args["results_dir"], args["package_name"])
        outcome, error, _ = ending(task_vars)
        result["outcome"] = outcome
        if outcome in FAILED:
            result.update(failed=True, msg="%s: %s" % (outcome, error))
        return result
