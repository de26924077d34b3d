"""vorn_copy: copies the package to the host unless the same file is already
there, and notes the checksum of the host's result document (and the boot)
before the run. One shell command, and a file transfer only when the file
differs: the copy module costs two module runs (a Python start each) per host.
The copy takes the package's name only when its SHA-256 is the expected one.

Arguments: src (the package on the controller), sha256 (its SHA-256, from
vorn_package), dest (folder on the host), mode, doc (the result document's
path on the host), boot_time_command (run when given). Returns dest (the
package's path on the host), doc_checksum (empty when the host has no
document) and boot_id. A host that cannot be reached fails with
host_unreachable set."""
import os
import shlex

from ansible.errors import AnsibleConnectionFailure
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    _VALID_ARGS = frozenset(("src", "sha256", "dest", "mode", "doc", "boot_time_command"))
    # In check mode ansible skips the task: even the folder would be made otherwise.
    _supports_check_mode = False

    def _shell(self, cmd, what):
        # Through become when the play asks for it (a login user other than root
        # cannot write the package's folder), but never with a terminal: that
        # costs a login record per command.
        self._connection.set_option("use_tty", False)
        res = self._low_level_execute_command(cmd, sudoable=True)
        if res["rc"] != 0:
            raise RuntimeError("%s: %s" % (what, (res.get("stderr") or res.get("stdout") or "exit code %d" % res["rc"]).strip()))
        return res["stdout"]

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        src, want = args["src"], args["sha256"]
        mode = str(args.get("mode", "0700"))
        q = shlex.quote
        try:
            folder = self._remote_expand_user(args["dest"]).rstrip("/") or "/"
            dest = os.path.join(folder, os.path.basename(src))
            doc = args.get("doc") or ""
            # The folder must be the running user's own and writable by nobody
            # else ("/var/tmp" is everybody's): otherwise another user could put a
            # link where the copy goes, or swap the package before it runs as root.
            own = ('{ [ -d %s ] && [ ! -h %s ] && [ "$(stat -c %%u -- %s)" = "$(id -u)" ] &&'
                   ' [ $(( 0$(stat -c %%a -- %s) & 022 )) = 0 ] ||'
                   ' { printf "%%s is not a folder of the user running the update, or others may write to it\\n" %s >&2;'
                   ' false; }; }' % ((q(folder),) * 5))
            # sha256sum leaves out what does not exist; its exit code then says nothing.
            out = self._shell("mkdir -p -m 0700 -- %s && %s && { sha256sum -- %s 2>/dev/null; true; }"
                              % (q(folder), own, " ".join(q(p) for p in [dest, doc] if p)), "cannot use " + folder)
            found = {path: digest for digest, path in (line.split("  ", 1) for line in out.splitlines() if "  " in line)}
            result.update(dest=dest, doc_checksum=found.get(doc, "") if doc else "", changed=found.get(dest) != want)
            if args.get("boot_time_command"):
                result["boot_id"] = self._shell(args["boot_time_command"], "the boot time command failed").strip()
            if result["changed"]:
                part = dest + ".part"
                # The copy takes the package's name only when its checksum is the package's.
                place = ('[ "$(sha256sum < %s | cut -d" " -f1)" = %s ] || { rm -f -- %s; echo "the copy of %s has another SHA-256" >&2; false; }'
                         ' && chmod %s %s && mv -f -- %s %s' % (q(part), q(want), q(part), q(dest), q(mode), q(part), q(part), q(dest)))
                if self._connection.become:
                    # The transfer runs as the login user: into its own temporary
                    # folder, then copied into place by the become user.
                    tmp = self._make_tmp_path()
                    sent = self._connection._shell.join_path(tmp, os.path.basename(src))
                    self._transfer_file(src, sent)
                    self._shell("cp -- %s %s; rc=$?; rm -rf -- %s; [ $rc = 0 ] && %s" % (q(sent), q(part), q(tmp), place),
                                "cannot place " + dest)
                else:
                    self._transfer_file(src, part)
                    self._shell(place, "cannot place " + dest)
        except AnsibleConnectionFailure as e:
            # Failed, not unreachable: the block's rescue then records the host as not reached.
            return dict(result, failed=True, host_unreachable=True, msg=str(e))
        except RuntimeError as e:
            return dict(result, failed=True, msg=str(e))
        return result
