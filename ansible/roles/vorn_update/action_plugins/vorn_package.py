"""vorn_package: checks the package file on the controller, in the controller's
own process (a module run on localhost costs a Python start for every wave).

Arguments: path, sha256 (hexadecimal; empty: not compared), keys (signify
public keys; when given, files/verify_signature.py must verify the package
with one of them). Returns the file's sha256, which vorn_copy compares with
the host's copy. Refuses check mode: every step of a rollout after this one
reaches the hosts, and the run, which all results come from, cannot be
checked; failing here, once, stops the play before any host is touched."""
import hashlib
import os
import stat
import subprocess
import sys

from ansible.plugins.action import ActionBase

CHUNK = 1 << 20


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(("path", "sha256", "keys"))
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        path = self._task.args.get("path") or ""
        want = (self._task.args.get("sha256") or "").strip().lower()
        keys = list(self._task.args.get("keys") or [])
        result["changed"] = False
        if self._task.check_mode:
            return dict(result, failed=True, msg="a rollout cannot be checked (--check): the package's run, which every"
                        " result comes from, would be left out; nothing was done on any host")
        if not path:
            return dict(result, failed=True, msg="vorn_package is not set")
        try:
            st = os.stat(path)
        except OSError as e:
            return dict(result, failed=True, msg="the package %s cannot be read: %s" % (path, e.strerror))
        if not stat.S_ISREG(st.st_mode):
            return dict(result, failed=True, msg="the package %s is not a file" % path)
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(CHUNK), b""):
                digest.update(block)
        result.update(path=path, size=st.st_size, sha256=digest.hexdigest())
        if want and want != result["sha256"]:
            return dict(result, failed=True, msg="the package %s has SHA-256 %s, expected %s" % (path, result["sha256"], want))
        if keys:
            verify = self._find_needle("files", "verify_signature.py")
            done = subprocess.run([sys.executable, verify, path] + keys, capture_output=True, text=True, check=False)
            result.update(signature_rc=done.returncode, stdout=done.stdout, stderr=done.stderr)
            if done.returncode != 0:
                return dict(result, failed=True, msg="the package's signature does not verify: %s"
                            % (done.stderr or done.stdout).strip())
        return result
