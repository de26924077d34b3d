"""wave_clock: notes where a rollout's time goes, for bench/fleet/run.sh.
Writes JSON to $WAVE_CLOCK_FILE: per wave (serial batch) its start and end on
the wall clock, the controller's CPU time (this process and the workers and
SSH clients it has waited for) and the hosts it reached; per task its wall
time from its start to the last host's result, the number of host results and
the CPU time of this process and of its children until the next task starts."""
import json
import os
import resource
import time

from ansible.plugins.callback import CallbackBase


def cpu(who=None):
    if who is None:
        return cpu(resource.RUSAGE_SELF) + cpu(resource.RUSAGE_CHILDREN)
    use = resource.getrusage(who)
    return use.ru_utime + use.ru_stime


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "wave_clock"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self.waves = []
        self.task = None

    def _end_task(self):
        if self.task is not None:
            self.task.update(cpu_self=cpu(resource.RUSAGE_SELF) - self.task["cpu_self"],
                             cpu_children=cpu(resource.RUSAGE_CHILDREN) - self.task["cpu_children"])
            self.waves[-1]["tasks"].append(self.task)
            self.task = None

    def _end_wave(self):
        self._end_task()
        if self.waves and "end" not in self.waves[-1]:
            self.waves[-1].update(end=time.time(), cpu_end=cpu())

    def v2_playbook_on_play_start(self, play):
        self._end_wave()
        self.waves.append({"start": time.time(), "cpu_start": cpu(), "hosts": [], "tasks": []})

    def v2_playbook_on_task_start(self, task, is_conditional):
        self._end_task()
        self.task = {"name": task.get_name(), "start": time.time(), "end": time.time(), "results": 0,
                     "cpu_self": cpu(resource.RUSAGE_SELF), "cpu_children": cpu(resource.RUSAGE_CHILDREN)}

    v2_playbook_on_handler_task_start = v2_playbook_on_task_start

    def _result(self, result, *args, **kwargs):
        now = time.time()
        if self.task is not None:
            self.task["end"] = now
            self.task["results"] += 1
        host = result._host.get_name()
        if self.waves and host not in self.waves[-1]["hosts"]:
            self.waves[-1]["hosts"].append(host)

    v2_runner_on_ok = v2_runner_on_failed = v2_runner_on_skipped = v2_runner_on_unreachable = _result

    def v2_playbook_on_stats(self, stats):
        self._end_wave()
        with open(os.environ["WAVE_CLOCK_FILE"], "w", encoding="utf-8") as f:
            json.dump(self.waves, f, indent=1)
