#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and plays a script against it, the way
a person at a terminal would: wait for a text, type something, press Ctrl-C.

    pty_drive.py SCRIPT -- COMMAND [ARGS...]

SCRIPT has one step per line ("#" starts a comment); texts take Python
escapes (\\n, \\x03):
    expect TEXT   wait until TEXT appears in the output after the last match
    dots N        wait until N more "." have appeared after the last match
    send TEXT     type TEXT
    sleep SECS    pause
    touch PATH    create the file PATH (a held test plugin goes on when it appears)
Every wait gives up after PTY_DRIVE_TIMEOUT seconds (default 60). The whole
output, with the terminal's CR LF turned into LF, goes to standard output;
the exit status is the command's (128 + signal when it was killed), or 124
when a step timed out or the command did not end.
"""
import codecs
import os
import pty
import select
import signal
import sys
import time

TIMEOUT = float(os.environ.get("PTY_DRIVE_TIMEOUT", "60"))


def main():
    sep = sys.argv.index("--")
    script_path, command = sys.argv[1], sys.argv[sep + 1:]
    with open(script_path, encoding="utf-8") as f:
        steps = [line.rstrip("\n") for line in f if line.strip() and not line.lstrip().startswith("#")]

    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)

    output = bytearray()
    mark = 0  # where the next "expect" starts looking
    ended = None

    def pump(deadline):
        nonlocal ended
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], max(0.0, min(0.05, deadline - time.monotonic())))
            if not ready:
                return
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                ended = True
                return
            output.extend(data)

    def wait_for(found):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            hit = found()
            if hit is not None:
                return hit
            if ended:
                break
            pump(time.monotonic() + 0.05)
        return found()

    failed = None
    for step in steps:
        word, _, arg = step.strip().partition(" ")
        text = codecs.decode(arg, "unicode_escape").encode("latin-1") if arg else b""
        if word == "expect":
            # The terminal turns LF into CR LF.
            want = text.replace(b"\n", b"\r\n")
            at = wait_for(lambda: (lambda i: None if i < 0 else i + len(want))(output.find(want, mark)))
            if at is None:
                failed = "timed out waiting for %r" % arg
                break
            mark = at
        elif word == "dots":
            need = int(arg)

            def dots_seen():
                ends = [i for i in range(mark, len(output)) if output[i:i + 1] == b"."]
                return ends[need - 1] + 1 if len(ends) >= need else None

            at = wait_for(dots_seen)
            if at is None:
                failed = "timed out waiting for %d dots" % need
                break
            mark = at
        elif word == "send":
            os.write(fd, text)
        elif word == "sleep":
            pump(time.monotonic() + float(arg))
        elif word == "touch":
            open(arg, "a").close()
        else:
            failed = "unknown step %r" % step
            break

    ended_at_failure = ended
    status = None
    deadline = time.monotonic() + TIMEOUT
    while status is None and time.monotonic() < deadline:
        pump(time.monotonic() + 0.1)
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        failed = failed or "the command did not end"
    pump(time.monotonic() + 0.2)

    sys.stdout.buffer.write(bytes(output).replace(b"\r\n", b"\n"))
    sys.stdout.flush()
    if failed:
        # The tail of what the terminal showed after the last match, to tell a
        # stalled program from one that went elsewhere.
        sys.stderr.write("pty_drive: %s (after the last match: %r; the output %s)\n"
                         % (failed, bytes(output[mark:][-300:]), "had ended" if ended_at_failure else "was still open"))
        sys.exit(124)
    sys.exit(os.waitstatus_to_exitcode(status) if os.waitstatus_to_exitcode(status) >= 0
             else 128 - os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
