"""vorn_fetch: brings files of the host home in one step: one shell command
sends every one of them that exists there, each after a line "SIZE PATH".
The fetch module costs a module run and a transfer per file. Given the run's
exit code, it also maps it and the document to the host's outcome, which
saves the controller a task per host.

Arguments: src (paths on the host; the first is the result document), dest
(folder on the controller), doc_as (the document's name at home; default its
own), doc_before (the document's SHA-256 before the run), run (the registered
result of the package's run; optional). Returns files ({name at home: sha256}
of what exists on the host), doc_checksum, doc: the document read, when the run
wrote a new one (its checksum differs from doc_before), else {}; with run also
exit_code (none when the run gave none), outcome and error.

A host that cannot be reached is no "unreachable" result, which would take
the host out of the play without its rescue, its summary record and the
failure threshold: with run, its outcome is failed; without, the task fails
with host_unreachable set."""
import hashlib
import json
import os
import shlex

from ansible.errors import AnsibleConnectionFailure
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase

# Each file that exists: "SIZE PATH", a newline, then SIZE bytes.
SEND = 'for f in %s; do if [ -f "$f" ]; then n=$(wc -c < "$f") && printf "%%s %%s\\n" $n "$f" && head -c $n -- "$f"; fi; done'
# Exit codes whose meaning needs no document.
OUTCOMES = {0: "updated", 2: "updated_reboot_pending", 6: "rebooting", 5: "not_applicable"}


def outcome_of(rc, doc):
    if rc in OUTCOMES:
        return OUTCOMES[rc]
    # The refusal of a version already installed: every device has the same or a
    # newer version, and the update plugin never ran.
    run = doc.get("run") or {}
    plugin = doc.get("plugin") or {}
    devices = doc.get("devices") or []
    if (rc == 3 and run.get("status") == 13 and "update" in plugin and plugin["update"] is None and devices
            and all(d.get("comparison") in ("same", "older") for d in devices)):
        return "unchanged"
    return "failed"


def run_ending(run):
    """(exit code, error) of the package's run from its task's result; the
    exit code is None, with the reason as error, when the run gave none."""
    msg = (run.get("msg") or "").strip()
    if run.get("unreachable"):
        return None, "the host could not be reached during the package's run: " + msg
    # The command module says when it started the program; a program it could
    # not start (a missing loader, no execute permission) ends with the start
    # error's number as rc, which is no exit code of the package.
    if run.get("rc") is None or not run.get("start"):
        return None, "the package could not be started: " + (msg or "no exit code")
    return int(run["rc"]), None


def unpack(data):
    """{path: bytes} of what SEND wrote."""
    files = {}
    pos = 0
    while pos < len(data):
        eol = data.index(b"\n", pos)
        size, path = data[pos:eol].split(b" ", 1)
        pos = eol + 1 + int(size)
        if pos > len(data):
            raise ValueError("%s is cut short" % to_text(path))
        files[to_text(path)] = data[eol + 1:pos]
    return files


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(("src", "dest", "doc_as", "doc_before", "run"))
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        src = list(args["src"])
        dest = args["dest"]
        names = [args.get("doc_as") or os.path.basename(src[0])] + [os.path.basename(p) for p in src[1:]]
        # Through become when the play asks for it (the logs are root's), but
        # never with a terminal: it would mix the host's messages into the
        # bytes and turn line ends into CR LF.
        self._connection.set_option("use_tty", False)
        run = args.get("run")
        try:
            res = self._low_level_execute_command(SEND % " ".join(shlex.quote(p) for p in src), sudoable=True,
                                                  encoding_errors="surrogate_or_strict")
        except AnsibleConnectionFailure as e:
            if run is None:
                return dict(result, failed=True, host_unreachable=True, msg=str(e))
            rc, error = run_ending(run)
            if error is None:
                error = "the package ended with exit code %d, then the host could not be reached to bring its results home: %s" % (rc, e)
            return dict(result, changed=False, host_unreachable=True, files={}, doc_checksum="", doc={},
                        exit_code=rc, outcome="failed", error=error)
        if res["rc"] != 0:
            return dict(result, failed=True, msg="cannot read the results: " + (res.get("stderr") or "").strip())
        try:
            found = unpack(to_bytes(res["stdout"], errors="surrogate_or_strict"))
        except ValueError as e:
            return dict(result, failed=True, msg="the results came incomplete: %s" % e)
        os.makedirs(dest, mode=0o755, exist_ok=True)
        files = {}
        for path, name in zip(src, names):
            if path in found:
                with open(os.path.join(dest, name), "wb") as f:
                    f.write(found[path])
                files[name] = hashlib.sha256(found[path]).hexdigest()
        doc_checksum = files.get(names[0], "")
        doc = {}
        if doc_checksum and doc_checksum != (args.get("doc_before") or ""):
            try:
                doc = json.loads(found[src[0]].decode("utf-8"))
            except ValueError as e:
                return dict(result, failed=True, files=files, msg="the result document %s is not JSON: %s" % (src[0], e))
        # Files at home are the controller's: a host's "changed" tells what changed on the host.
        result.update(changed=False, files=files, doc_checksum=doc_checksum, doc=doc)
        if run is not None:
            rc, error = run_ending(run)
            if error is None:
                error = (doc.get("run") or {}).get("error") or "the package ended with exit code %d" % rc
            # Not "rc": ansible fails a task whose result has a non-zero rc.
            result.update(exit_code=rc, outcome="failed" if rc is None else outcome_of(rc, doc), error=error)
        return result
