# Hardened and minimal servers: "/tmp" mounted noexec, a private working
# folder while a run lasts, a working folder where files need a name, and a
# container whose seccomp profile refuses clone3. (Roots without locale files or pager: static.bash.)

. "$E2E_SRC/tests/e2e/scenarios.sh"

PKG_NAME=$SCENARIO_PKG_NAME

# A scenario package on the static framework, without controller (as on a
# server without IPMI driver).
hardened_pkg() {
    scenario_setup
    rm -f "$T/controller.conf"
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$T/pkgsrc" "$PKG"
}

# with_mounts SCRIPT ARGS... : run_pkg ARGS inside the sandbox after SCRIPT
# has mounted what it wants there (the real mount is $MOUNT; the sandbox puts
# a recording stub first on PATH).
with_mounts() {
    local script=$1 mount_cmd
    shift
    mount_cmd=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v mount)
    run_pkg bash -c "MOUNT=$mount_cmd; $script"' || exit 99; exec "$@"' with_mounts "$@"
}

test_noexec_tmp_falls_back_to_var_tmp() {
    hardened_pkg
    with_mounts '$MOUNT -t tmpfs -o noexec,mode=755 tmpfs "$T/tmp" && $MOUNT -t tmpfs -o mode=1777 tmpfs /var/tmp' \
        "$PKG" -q
    expect_rc 0
    expect_stdout_contains "Execution completed successfully."
    grep -q "^update " "$E2E_PLUGIN/calls" || fail "the plugin's update did not run"
    local log
    log=$(main_log "$PKG_NAME")
    expect_file_contains "$log" "No working folder in $T/tmp is on a file system mounted with the noexec option"
    expect_file_contains "$log" "The working folder goes to /var/tmp instead"
    expect_file_contains "$(package_log "$PKG_NAME")" "Unique Temporary Folder Path << /var/tmp/vorn-update."
}

test_every_base_noexec_stops_before_extracting() {
    hardened_pkg
    with_mounts '$MOUNT -t tmpfs -o noexec tmpfs "$T/tmp" && $MOUNT -t tmpfs -o noexec tmpfs /var/tmp &&
        $MOUNT -o remount,noexec /var/log/vorn' "$PKG" -q
    expect_rc 1
    grep -qF "noexec option" "$T/err" || fail "no word of noexec (stderr: $(cat "$T/err"))"
    grep -qF "set TMPDIR" "$T/err" || fail "TMPDIR is not named (stderr: $(cat "$T/err"))"
    [ ! -e "$E2E_PLUGIN/calls" ] || fail "the plugin ran: $(cat "$E2E_PLUGIN/calls")"
    expect_file_contains "$(main_log "$PKG_NAME")" "mounted with the noexec option"
    grep -qF "noexec option" "$T/logs/updatepackage/log/$PKG_NAME.json" || fail "the result document lacks the reason"
}

# While the plugin runs, another user reaches neither the working folder nor
# anything in it: it sits in a fresh 0700 folder of root's.
test_working_folder_is_private_while_a_run_lasts() {
    hardened_pkg
    plugin_hold inventory
    # The way down to TMPDIR is open to everyone, as "/tmp" is.
    chmod 711 "$E2E_WORK"
    local nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    (run_pkg "$PKG" -q) &
    local runner=$! i=0
    while ! grep -q "^inventory " "$E2E_PLUGIN/calls" 2>/dev/null && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
    local problems="" parent folder
    parent=$(find "$T/tmp" -mindepth 1 -maxdepth 1 -name 'vorn-update.*')
    folder=$(find "$parent" -mindepth 1 -maxdepth 1 2>/dev/null)
    [ -n "$parent" ] && [ -n "$folder" ] || problems+="no working folder in $T/tmp: $(ls -A "$T/tmp"); "
    [ "$(stat -c %a:%U "$parent" 2>/dev/null)" = "700:root" ] || problems+="parent is $(stat -c %a:%U "$parent"); "
    "${nobody[@]}" ls "$T/tmp" > /dev/null || problems+="the other user cannot even list TMPDIR; "
    ! "${nobody[@]}" ls "$parent" > /dev/null 2>&1 || problems+="the other user lists $parent; "
    ! "${nobody[@]}" ls "$folder" > /dev/null 2>&1 || problems+="the other user lists $folder; "
    ! "${nobody[@]}" cat "$folder/package.xml" > /dev/null 2>&1 || problems+="the other user reads package.xml; "
    : > "$E2E_PLUGIN/inventory.release"
    wait "$runner"
    [ -z "$problems" ] || fail "$problems"
    grep -q "^update " "$E2E_PLUGIN/calls" || fail "the run did not go on to the update"
    expect_working_folder_gone
}

# A working folder on a filesystem without files that have no name (vfat,
# NFSv3, older overlayfs): the package extracts through temporary names and
# the update runs.
test_working_folder_without_unnamed_files() {
    [ -x "$E2E_BUILD/bin/e2e_no_tmpfile" ] || { fail "e2e_no_tmpfile not built: libseccomp-dev is not installed"; return; }
    hardened_pkg
    run_pkg "$E2E_BUILD/bin/e2e_no_tmpfile" "$PKG" -q
    expect_rc 0
    expect_stdout_contains "Execution completed successfully."
    grep -q "^update " "$E2E_PLUGIN/calls" || fail "the plugin's update did not run"
    expect_working_folder_gone
}

# Older Docker and containerd profiles answer clone3 with EPERM, so no thread
# and (through posix_spawn) no child can be created. Informational commands
# still answer; an update ends with exit 1, the reason and closed logs.
test_a_container_refusing_clone3() {
    [ -x "$E2E_BUILD/bin/e2e_no_clone3" ] || { fail "e2e_no_clone3 not built: libseccomp-dev is not installed"; return; }
    hardened_pkg
    run_pkg "$E2E_BUILD/bin/e2e_no_clone3" "$PKG" --help
    expect_rc 0
    expect_stdout_contains "Command-line options for the Update Package"
    [ ! -s "$T/err" ] || fail "stderr: $(cat "$T/err")"

    run_pkg "$E2E_BUILD/bin/e2e_no_clone3" "$PKG" -q
    expect_rc 1
    ! grep -q "terminate called" "$T/err" || fail "aborted: $(cat "$T/err")"
    expect_stdout_contains "Inventory collection failed"
    local log
    log=$(main_log "$PKG_NAME")
    expect_file_contains "$log" "Operation not permitted"
    expect_file_contains "$log" "Update Package finished.  Exit code = 1"
    grep -qF "Operation not permitted" "$T/logs/updatepackage/log/$PKG_NAME.json" ||
        fail "the result document lacks the reason"

    # Interactive: the notes are printed (no pager starts) and the action
    # runs on the main thread, without progress dots.
    stdin $'y\n'
    run_pkg "$E2E_BUILD/bin/e2e_no_clone3" "$PKG"
    expect_rc 1
    ! grep -q "terminate called" "$T/err" || fail "aborted: $(cat "$T/err")"
    expect_stdout_contains "Release Title"
    expect_stdout_contains "Inventory collection failed"
    expect_file_contains "$(main_log "$PKG_NAME")" "execute() - No thread for the action"
    expect_file_contains "$(main_log "$PKG_NAME")" "Update Package finished.  Exit code = 1"
}
