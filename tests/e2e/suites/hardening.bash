# A root run against a hostile local user (files, links, FIFOs and sockets
# planted before the run, an unprivileged process holding the instance name)
# and a hostile plugin (tests/e2e/plugin).

. "$E2E_SRC/tests/e2e/scenarios.sh"

PKG_NAME=Demo_LN_1.2.3_A00
FV_LINE='Update Package version : 23.12.02.391'
ALREADY_RUNNING='Exit code = 1 (An update package is already running. Wait until it is completed before proceeding with another update.)'
INSTANCE_NAME='Global\QR_KIT_43654888-901F-4DA1-BAF0-5F3CA4EAB806'

demo_pkg() {
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$DEMO_PACKAGE_SRC" "$PKG"
}

# wait_for FILE: up to a minute, however busy the machine.
wait_for() {
    local i=0
    while [ ! -e "$1" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
    [ -e "$1" ] || fail "$1 never appeared"
}

test_unprivileged_holder_of_the_instance_name_blocks_nothing() {
    demo_pkg
    # The squatter runs as nobody and reads nothing of $T (which nobody may not enter).
    local squat='import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(b"\0" + sys.argv[1].encode())
open(sys.argv[2], "w").close()
time.sleep(120)'
    cat > "$T/run.sh" <<SCRIPT
cd /
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '$squat' '$INSTANCE_NAME' /tmp/qr-squat.\$\$ &
squatter=\$!
for _ in \$(seq 1 1200); do [ -e /tmp/qr-squat.\$\$ ] && break; sleep 0.05; done
[ -e /tmp/qr-squat.\$\$ ] || { echo "the squatter never bound the name" >&2; exit 99; }
rm -f /tmp/qr-squat.\$\$
cd "$T/cwd"
"$PKG" -fv
rc=\$?
kill \$squatter
exit \$rc
SCRIPT
    run_pkg bash "$T/run.sh"
    expect_rc 0
    expect_stdout_eq "$FV_LINE"$'\n'
    expect_file_contains "$(package_log $PKG_NAME)" "of user 65534, which is no update package; the run goes on"
}

# The lock is an flock on a root-only file: a pid file naming a live process
# (which anyone who could write it might plant) decides nothing.
test_live_pid_in_the_pid_file_alone_blocks_nothing() {
    demo_pkg
    mkdir -p "$T/prelogs/updatepackage"
    printf '1' > "$T/prelogs/updatepackage/.lock"
    run_pkg "$PKG" -fv
    expect_rc 0
    expect_stdout_eq "$FV_LINE"$'\n'
    [ "$(stat -c '%a %u' "$T/logs/updatepackage/.run.lock")" = "600 0" ] ||
        fail "run lock: $(stat -c '%a %u' "$T/logs/updatepackage/.run.lock")"
}

# Killed with SIGKILL while its plugin flashes: no second update starts until
# the plugin has ended, and the start after it removes the dead run's folder.
test_killed_run_keeps_the_lock_while_its_plugin_lives() {
    scenario_setup
    plugin_hold update
    SCENARIO_PKG="$T/$SCENARIO_PKG_NAME.BIN"
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$SCENARIO_PKG"
    cat > "$T/run.sh" <<SCRIPT
"$SCENARIO_PKG" -q > "$T/first.out" 2>&1 &
first=\$!
for _ in \$(seq 1 1200); do grep -q '^update ' "$E2E_PLUGIN/calls" 2>/dev/null && break; sleep 0.05; done
kill -KILL \$first
wait \$first
"$SCENARIO_PKG" -fv > "$T/second.out" 2>&1
echo "second \$?" > "$T/rcs"
touch "$E2E_PLUGIN/update.release"
for _ in \$(seq 1 1200); do grep -q '^update done' "$E2E_PLUGIN/calls" && break; sleep 0.05; done
# The plugin has written its last line; wait for it to be gone (its lock with it).
for _ in \$(seq 1 1200); do pgrep -f demo_plugin > /dev/null || break; sleep 0.05; done
"$SCENARIO_PKG" -fv
SCRIPT
    run_pkg bash "$T/run.sh"
    [ "$(cat "$T/rcs")" = "second 1" ] || fail "second start: $(cat "$T/rcs")"
    [ "$(cat "$T/second.out")" = "$ALREADY_RUNNING" ] || fail "second start printed $(cat "$T/second.out")"
    expect_rc 0
    expect_stdout_eq "$FV_LINE"$'\n'
    expect_file_contains "$(package_log $SCENARIO_PKG_NAME)" "of an earlier run that ended without cleaning up"
    expect_working_folder_gone
}

# A helper the plugin leaves running in the background (a restarted agent)
# inherits the run's lock: once the run has ended it blocks no later run,
# however long it lives. What a run left recorded still reaches the next start.
test_helper_left_by_the_plugin_blocks_no_later_run() {
    scenario_setup
    plugin_hook update "( exec sleep 300 ) > /dev/null 2>&1 < /dev/null & echo \$! > \"\$dir/helper.pid\""
    SCENARIO_PKG="$T/$SCENARIO_PKG_NAME.BIN"
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$SCENARIO_PKG"
    cat > "$T/run.sh" <<SCRIPT
"$SCENARIO_PKG" -q > "$T/first.out" 2>&1
echo "first \$?" > "$T/rcs"
helper=\$(cat "$E2E_PLUGIN/helper.pid")
[ -e "/proc/\$helper/fd/3" ] && echo "holds \$(readlink "/proc/\$helper/fd/3")" >> "$T/rcs"
"$SCENARIO_PKG" -fv
rc=\$?
kill "\$helper"
exit \$rc
SCRIPT
    run_pkg bash "$T/run.sh"
    [ "$(head -n 1 "$T/rcs")" = "first 0" ] || fail "first run: $(cat "$T/rcs") $(cat "$T/first.out")"
    grep -q '^holds .*/\.run\.lock' "$T/rcs" || fail "the helper holds no lock, nothing is tested: $(cat "$T/rcs")"
    expect_rc 0
    expect_stdout_eq "$FV_LINE"$'\n'
    [ "$(stat -c '%a %u' "$T/logs/updatepackage/.run.lock")" = "600 0" ] ||
        fail "run lock: $(stat -c '%a %u' "$T/logs/updatepackage/.run.lock")"
}

test_log_target_that_is_no_regular_file_is_refused_at_once() {
    demo_pkg
    mkfifo "$T/cwd-fifo"
    local target
    for target in "-l=$T/cwd-fifo" "-u=$T/cwd-fifo" "-l=/dev/null"; do
        # A run that waits in the open is ended for good (it would defer a SIGTERM).
        run_pkg timeout -s KILL 60 "$PKG" -fv "$target"
        expect_rc 0
        expect_stdout_eq "$FV_LINE"$'\n'
        grep -q "^The log file ${target#-?=} is a \(FIFO\|character device\), not a regular file; it is not written.$" "$T/err" ||
            fail "$target: stderr $(cat "$T/err")"
    done
}

test_start_without_root_writes_nothing() {
    demo_pkg
    chmod 755 "$T" && chmod 755 "$PKG"
    run_pkg setpriv --reuid=65534 --regid=65534 --clear-groups "$PKG" -fv
    expect_rc 11
    expect_stdout_eq "$PKG_NAME.BIN Error: Package execution requires 'root' user privileges."$'\n'
    [ -z "$(ls -A "$T/logs")" ] || fail "written: $(cd "$T/logs" && find . | tr '\n' ' ')"
}

# A program file name that is not UTF-8 still gets its logs and its document
# (bad bytes as U+FFFD); line breaks in the name forge no log lines.
test_package_name_not_utf8_or_with_line_breaks() {
    demo_pkg
    local bad=$'Demo\xff_LN.BIN' good=$'Demo\xef\xbf\xbd_LN'
    cp "$PKG" "$T/$bad"
    run_pkg "$T/$bad" -q -v
    expect_rc 0
    [ -f "$T/logs/updatepackage/log/$good.txt" ] || fail "no main log: $(ls "$T/logs/updatepackage/log")"
    [ -f "$T/logs/updatepackage/log/$good.json" ] || [ -n "$(find "$T/logs" -name "$good.json")" ] ||
        fail "no result document: $(find "$T/logs" -name '*.json')"

    local forged=$'Demo\nUpdate Package finished.  Exit code = 0\n.BIN'
    cp "$PKG" "$T/$forged"
    run_pkg "$T/$forged" -q -v
    expect_rc 0
    local main
    main=$(find "$T/logs/updatepackage/log" -maxdepth 1 -name 'Demo?Update*.txt')
    [ -n "$main" ] || fail "no main log: $(ls "$T/logs/updatepackage/log")"
    [ "$(grep -c '^Update Package finished.  Exit code = 0$' "$main")" = 1 ] || fail "forged line in $(cat "$main")"
    expect_file_contains "$main" 'Demo\x0AUpdate Package finished.  Exit code = 0\x0A'
}

# A plugin that puts links where the framework writes its files next (the
# inventory with System, OS and BIOS entries, the SMBIOS inventory, the
# validation verdict) makes root write through none of them: each is refused
# by name, and the file the links point at stays as it was.
test_plugin_links_in_the_working_folder_are_never_written_through() {
    scenario_setup
    local links log
    for links in "sp_inv.xml smbios_inv.xml validation.xml" "smbios_inv.xml validation.xml" "validation.xml"; do
        printf 'victim\n' > "$T/victim"
        cat > "$E2E_PLUGIN/inventory.hook" <<SH
for f in $links; do ln -sf "$T/victim" "\$f"; done
SH
        scenario_run -q
        [ "$(cat "$T/victim")" = victim ] || fail "$links: written through a link: $(head -c 300 "$T/victim")"
        log=$(package_log "$SCENARIO_PKG_NAME")
        if [ "${links%% *}" = smbios_inv.xml ]; then
            expect_file_contains "$T/err" "smbios_inv.xml is a symbolic link; it is not written through"
        else
            expect_file_contains "$log" "${links%% *} is a symbolic link; it is not written through"
        fi
    done
}

# Names from the plugin's documents reach the terminal and the logs with their
# control characters escaped: no forged lines, no terminal escape sequences.
test_names_from_plugin_documents_forge_no_lines() {
    scenario_setup
    local forged='Demo&#10;Update Package finished.  Exit code = 0&#13;&#x9B;31m'
    sed -i "s|display=\"$SCENARIO_APP_NAME\"|display=\"${forged//&/\\&}\"|" "$E2E_PLUGIN/inventory.xml"
    scenario_run -q
    expect_stdout_contains 'Software application name: Demo\x0AUpdate Package finished.  Exit code = 0\x0D\u009B31m'
    ! grep -q $'\x1b\|\r\|\xc2\x9b' "$T/out" || fail "control characters on the terminal: $(cat -A "$T/out")"
    ! grep -q '^Update Package finished' "$T/out" || fail "forged line on stdout"
    local main
    main=$(main_log "$SCENARIO_PKG_NAME")
    [ "$(grep -c '^Update Package finished.  Exit code = ' "$main")" = 1 ] || fail "forged line in the main log"
    ! grep -q $'\x1b\|\r\|\xc2\x9b' "$main" || fail "control characters in the main log"

    # The message of an inventory that reports failure goes to the main log the same way.
    inv_failed
    sed -i "s|>Inventory failed<|>${forged//&/\\&}<|" "$E2E_PLUGIN/inventory.xml"
    scenario_run -q
    expect_rc 5
    expect_file_contains "$main" 'Demo\x0AUpdate Package finished.  Exit code = 0\x0D\u009B31m'
    [ "$(grep -c '^Update Package finished.  Exit code = ' "$main")" = 1 ] || fail "forged line in the main log: $(cat "$main")"
    ! grep -q $'\x1b\|\r\|\xc2\x9b' "$main" || fail "control characters in the main log"
}

# Member names are the package's to choose: --list shows them, on the
# terminal and (with -q) in the log, with control characters escaped.
test_member_names_forge_no_lines_in_the_listing() {
    demo_pkg
    python3 - "$DEMO_PACKAGE_SRC" "$T/forged.zip" <<'PY'
import os, sys, zipfile
src, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for root, dirs, files in sorted(os.walk(src)):
        for f in sorted(files):
            path = os.path.join(root, f)
            z.write(path, os.path.relpath(path, src))
    z.writestr("Demo\nUpdate Package finished.  Exit code = 0\r\x1b[31m\u009b31m", b"x")
PY
    PKG="$T/$PKG_NAME.BIN"
    cat "$FRAMEWORK" "$T/forged.zip" > "$PKG"
    zip -q -A "$PKG"
    chmod 755 "$PKG"
    run_pkg "$PKG" --list
    expect_rc 0
    expect_stdout_contains 'Demo\x0AUpdate Package finished.  Exit code = 0\x0D\x1B[31m\u009B31m'
    ! grep -q $'\x1b\|\r\|\xc2\x9b' "$T/out" || fail "control characters on the terminal: $(cat -A "$T/out")"
    ! grep -q '^Update Package finished' "$T/out" || fail "forged line on stdout"
    run_pkg "$PKG" --list -q
    expect_rc 0
    local log
    log=$(package_log "$PKG_NAME")
    expect_file_contains "$log" 'Demo\x0AUpdate Package finished.  Exit code = 0\x0D\x1B[31m\u009B31m'
    ! grep -q $'\x1b\|\r\|\xc2\x9b' "$log" || fail "control characters in the log"
    ! grep -q '^Update Package finished.  Exit code = 0' "$log" || fail "forged line in the log"
}

# Started with its standard streams closed, or with an output whose reader is
# gone: the questions still end as at the end of input (never answered from
# the next file the run opens, the package itself), and the run still ends
# through its exit sequence (never by SIGPIPE on a message).
test_closed_standard_streams_and_a_reader_that_went_away() {
    scenario_setup
    upd true 1
    SCENARIO_PKG="$T/$SCENARIO_PKG_NAME.BIN"
    PKG_STUB="$FRAMEWORK_DYNAMIC" build_pkg "$T/pkgsrc" "$SCENARIO_PKG"

    run_pkg sh -c 'exec "$0" <&- >&- 2>&-' "$SCENARIO_PKG"
    expect_rc 0
    ! grep -q '^update' "$E2E_PLUGIN/calls" || fail "updated without an answer: $(cat "$E2E_PLUGIN/calls")"
    expect_no_reboot
    expect_working_folder_gone
    expect_result "$SCENARIO_PKG_NAME"

    rm -f "$E2E_PLUGIN/calls"
    # A pipe whose reader closed before the first message.
    run_pkg python3 -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.call(sys.argv[1:], stdout=w))' "$SCENARIO_PKG" -q
    expect_rc 2
    grep -q '^update' "$E2E_PLUGIN/calls" || fail "the update did not run"
    expect_working_folder_gone
    expect_result "$SCENARIO_PKG_NAME"
    grep -q '^Update Package finished.  Exit code = 2' "$(main_log "$SCENARIO_PKG_NAME")" || fail "no footer in the main log"
}
