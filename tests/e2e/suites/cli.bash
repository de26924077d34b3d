# Start-up, options, informational commands, logs and the instance lock, run
# through the real package.

PKG_NAME=Demo_LN_1.2.3_A00

demo_pkg() {
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$DEMO_PACKAGE_SRC" "$PKG"
}

help_text() { cat "$E2E_SRC/tests/e2e/fixtures/help.txt"; echo; }

test_help_is_printed_byte_for_byte() {
    demo_pkg
    run_pkg "$PKG" -h
    expect_rc 0
    cmp <(help_text) "$T/out" || fail "help text differs"
    [ "$(wc -c < "$T/out")" = 1695 ] || fail "help is $(wc -c < "$T/out") bytes"
}

test_invalid_arguments_and_combinations() {
    demo_pkg
    local cases=(
        # args|expected first lines before the help text
        "-nx|invalid option -- -nx"
        "--EXTRACT /x|invalid option -- --extract
invalid option -- /x"
        "--extract=/tmp/x|Invalid option: --extract=/tmp/x"
        "-qi|Invalid option combination"
        "-c -f -q|Invalid option combination"
        "-f|Invalid option combination"
        "--extract -q|Invalid option combination"
        "-xml=|"
        "--invtimeout=abc|"
    )
    local c args want
    for c in "${cases[@]}"; do
        args=${c%%|*}
        want=${c#*|}
        # shellcheck disable=SC2086
        run_pkg "$PKG" $args
        expect_rc 1
        if [ -n "$want" ]; then
            cmp <(printf '%s\n' "$want"; help_text) "$T/out" || fail "output for '$args' differs"
        else
            cmp <(help_text) "$T/out" || fail "output for '$args' differs"
        fi
        expect_file_contains "$(package_log $PKG_NAME)" "Error code before being mapped: 142"
    done
}

test_silent_rejection_writes_message_and_help_to_the_log() {
    demo_pkg
    run_pkg "$PKG" -q -qi -f
    expect_rc 1
    expect_file_contains "$(package_log $PKG_NAME)" "Invalid option combination"
    expect_file_contains "$(package_log $PKG_NAME)" "Command-line options for the Update Package"
}

test_version_commands() {
    demo_pkg
    run_pkg "$PKG" -fv
    expect_rc 0
    expect_stdout_eq $'Update Package version : 23.12.02.391\n'

    run_pkg "$PKG" --installerversion
    expect_rc 0
    expect_stdout_eq $'KIT Installer version : Not Available\n'

    run_pkg "$PKG" -iv -q
    expect_rc 0
    expect_stdout_eq ""
    expect_file_contains "$(package_log $PKG_NAME)" "Installer version will not be available for other than windows"

    run_pkg "$PKG" -v -q
    expect_rc 0
    expect_stdout_contains "Update Package 23.12.02 (BLD_391) "
    expect_stdout_contains "$(head -n1 "$DEMO_PACKAGE_SRC/Version.txt")"

    # Interactive: the text goes through the pager with its prompts set.
    run_pkg "$PKG" -v
    expect_rc 0
    expect_stdout_eq ""
    grep -qF "Update Package 23.12.02 (BLD_391) " "$T/less.in" || fail "pager got no text"
    expect_calls_contain "LESS=-PPage notes with 'less', press 'q' to continue KIT exec;"
    expect_calls_contain "LESSSECURE=1"
}

test_version_without_version_txt_fails() {
    copy_demo_source
    rm "$T/pkgsrc/Version.txt"
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$T/pkgsrc" "$PKG"
    run_pkg "$PKG" -v -q
    expect_rc 1
    expect_stdout_eq "Version.txt File not found in archive $PKG"$'\n'
}

# Version.txt is shown whole, whatever it holds (a NUL byte does not end it),
# and inert: its control characters are escaped, its lines kept.
test_version_notes_are_shown_whole_and_inert() {
    copy_demo_source
    printf 'first part\0second part\r\n\033[2Jcleared\033]0;title\007\tend\n' > "$T/pkgsrc/Version.txt"
    local shown=$'first part\\x00second part\r\n\\x1B[2Jcleared\\x1B]0;title\\x07\tend\n\n'
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$T/pkgsrc" "$PKG"
    run_pkg "$PKG" -v -q
    expect_rc 0
    [ "$(tail -n 3 "$T/out"; echo x)" = "${shown}x" ] || fail "-v -q printed: $(cat -v "$T/out")"
    run_pkg "$PKG" -v
    expect_rc 0
    [ "$(tail -n 3 "$T/less.in"; echo x)" = "${shown}x" ] || fail "the pager got: $(cat -v "$T/less.in")"
}

test_list_prints_members_in_archive_order() {
    demo_pkg
    run_pkg "$PKG" --list
    expect_rc 0
    cmp <(unzip -Z1 "$PKG" 2>/dev/null; echo "$UNSIGNED_STATE") "$T/out" || fail "--list differs from the archive directory"
    run_pkg "$PKG" --list -q
    expect_rc 0
    expect_stdout_eq ""
    expect_file_contains "$(package_log $PKG_NAME)" "PIEConfig.xml"
}

test_non_root_is_refused() {
    demo_pkg
    chmod 755 "$T" && chmod 755 "$PKG"
    run_pkg setpriv --reuid=65534 --regid=65534 --clear-groups "$PKG" -fv
    expect_rc 11
    expect_stdout_contains "$PKG_NAME.BIN Error: Package execution requires 'root' user privileges."
}

test_logs_banner_footer_and_debug_merge() {
    demo_pkg
    run_pkg "$PKG" -fv -l="$T/cwd/user.log"
    expect_rc 0
    local main pkglog
    main=$(main_log $PKG_NAME)
    pkglog=$(package_log $PKG_NAME)
    expect_file_contains "$main" "<< PACKAGE LOG ($PKG_NAME) >>"
    expect_file_contains "$main" "Commands:  $PKG -fv -l=$T/cwd/user.log "
    expect_file_contains "$main" "Update Package finished.  Exit code = 0"
    expect_file_contains "$T/cwd/user.log" "Update Package finished.  Exit code = 0"
    expect_file_contains "$pkglog" "Log initalized"
    expect_file_contains "$pkglog" "main() - Exit Code = Exit code = 0 (Success)"
    expect_no_path "$T/logs/updatepackage/log/support/${PKG_NAME}_debug_log.txt"
    # The debug log's content ends up behind the closing lines of the package log.
    local closing merged
    closing=$(grep -n "^<< PACKAGE LOG ($PKG_NAME) >>$" "$pkglog" | head -1 | cut -d: -f1)
    merged=$(grep -n "_debug_log.txt Starts here" "$pkglog" | tail -1 | cut -d: -f1)
    [ -n "$closing" ] && [ -n "$merged" ] && [ "$merged" -gt "$closing" ] || fail "debug log not merged after the closing lines"
}

test_symlinked_log_folder_is_refused() {
    demo_pkg
    mkdir -p "$T/prelogs/updatepackage" "$T/elsewhere"
    ln -s /tmp "$T/prelogs/updatepackage/log"
    run_pkg "$PKG" -fv
    expect_rc 0
    expect_stdout_eq $'Security risk; directory is a symbolic link: /var/log/vorn/updatepackage/log/\nFailed to create Support Directory\nUpdate Package version : 23.12.02.391\n'
}

test_stale_lock_is_taken_over_and_released() {
    demo_pkg
    mkdir -p "$T/prelogs/updatepackage"
    printf '4194303' > "$T/prelogs/updatepackage/.lock"
    run_pkg "$PKG" -fv
    expect_rc 0
    expect_no_path "$T/logs/updatepackage/.lock"
    expect_file_contains "$(package_log $PKG_NAME)" ".lock is updated with PID: "
}

# The run lock decides, not the pid file: a pid file naming a live process is
# taken over (the refusal of a live run is in hardening.bash).
test_live_pid_in_lock_file_is_taken_over() {
    demo_pkg
    mkdir -p "$T/prelogs/updatepackage"
    printf '1' > "$T/prelogs/updatepackage/.lock"
    run_pkg "$PKG" -fv
    expect_rc 0
    expect_file_contains "$(package_log $PKG_NAME)" ".lock is updated with PID: "
}

test_twenty_packages_at_once_one_winner() {
    demo_pkg
    make_stubs
    slow_pager 60 "$T/pager.started" "$T/pager.release"
    starts_at_once 20 "$T/pager.release" "$PKG" -v
    [ "$(grep -c ' 0$' "$T/rcs")" = 1 ] || fail "winners: $(cat "$T/rcs")"
    [ "$(grep -c ' 1$' "$T/rcs")" = 19 ] || fail "refused: $(cat "$T/rcs")"
    [ "$(grep -l 'An update package is already running' "$T"/out.* | wc -l)" = 19 ] || fail "refusal message count"
}

test_debug_mode_harvests_logs_of_the_working_directory_on_failure() {
    copy_demo_source
    rm "$T/pkgsrc/Version.txt"
    build_pkg "$T/pkgsrc" "$T/SelfExtractable_deb"
    mkdir -p "$T/cwd"
    printf 'plugin trace line\n' > "$T/cwd/plugin.log"
    run_pkg "$T/SelfExtractable_deb" -v -q
    expect_rc 1
    expect_file_contains "$(package_log SelfExtractable_deb)" "$T/cwd/plugin.log Starts here"
    expect_file_contains "$(package_log SelfExtractable_deb)" "plugin trace line"

    # A release-mode package does not look at the working directory.
    build_pkg "$T/pkgsrc" "$T/Release.BIN"
    run_pkg "$T/Release.BIN" -v -q
    expect_rc 1
    expect_file_lacks "$(package_log Release)" "plugin trace line"
}

test_selective_update_support_comes_from_the_package() {
    demo_pkg
    run_pkg "$PKG" -q -su=
    expect_rc 1
    expect_stdout_eq $'Empty component list for selective update\n'

    copy_demo_source
    iconv -f UTF-16 -t UTF-8 "$T/pkgsrc/package.xml" | sed 's/supportsSelectiveUpdate="true"/supportsSelectiveUpdate="false"/' |
        iconv -f UTF-8 -t UTF-16 > "$T/package.xml.new"
    mv "$T/package.xml.new" "$T/pkgsrc/package.xml"
    build_pkg "$T/pkgsrc" "$T/NoSelective.BIN"
    run_pkg "$T/NoSelective.BIN" -q -su=nic.1
    expect_rc 1
    expect_stdout_eq $'Selective udpate not supported\n'
    run_pkg "$T/NoSelective.BIN" -q -qi
    expect_rc 1
    expect_stdout_eq $'Inventory not suppported\n'
}

# A log folder that cannot be written is not "another instance": the exit
# code stays 1, and the real reason is given.
test_read_only_log_folder_is_reported_as_such() {
    demo_pkg
    mkdir -p "$T/prelogs/updatepackage/log/support"
    run_pkg bash -c '/bin/mount -o remount,ro /var/log/vorn && exec "$0" -h' "$PKG"
    expect_rc 1
    expect_stdout_lacks "already running"
    # The lock file cannot be made, and the run's history line is lost: both are said.
    [ "$(cat "$T/err")" = "cannot create the lock file /var/log/vorn/updatepackage/.run.lock: Read-only file system
The run's line of the history /var/log/vorn/updatepackage/log/history.jsonl could not be written (Read-only file system)." ] ||
        fail "stderr: $(cat "$T/err")"
}

# Starts refused while another run holds the lock leave its files alone:
# every run's lines reach the package log, and no debug log stays behind.
test_starts_at_once_keep_every_runs_lines() {
    demo_pkg
    make_stubs
    slow_pager 60 "$T/pager.started" "$T/pager.release"
    cat > "$T/many.sh" <<SCRIPT
#!/bin/bash
"$PKG" -v > /dev/null 2>&1 &
first=\$!
for _ in \$(seq 1 12000); do [ -e "$T/pager.started" ] && break; sleep 0.01; done
pids=()
for i in \$(seq 1 30); do "$PKG" -fv > /dev/null 2>&1 & pids+=(\$!); done
for pid in "\${pids[@]}"; do wait \$pid; done
touch "$T/pager.release"
wait \$first
SCRIPT
    chmod +x "$T/many.sh"
    run_pkg "$T/many.sh"
    local log
    log=$(package_log $PKG_NAME)
    [ "$(grep -c '^Log initalized$' "$log")" = 31 ] || fail "runs recorded: $(grep -c '^Log initalized$' "$log")"
    [ "$(grep -c '^Error code before being mapped: 176$' "$log")" = 30 ] || fail "refusals recorded"
    [ "$(grep -c '^Error code before being mapped: 0$' "$log")" = 1 ] || fail "the holder's run is not recorded"
    expect_no_path "$T/logs/updatepackage/log/support/${PKG_NAME}_debug_log.txt"
}

# A package whose directory cannot be read is not reported as short of space:
# the printed line and the log name the real fault, the exit code stays 1.
test_damaged_package_is_not_reported_as_missing_space() {
    demo_pkg
    python3 - "$PKG" "$T" <<'PY'
import struct, sys
pkg, out = sys.argv[1], sys.argv[2]
blob = open(pkg, "rb").read()
end = blob[-22:]
assert end[:4] == b"PK\x05\x06"
# An entry count of 65535 with no ZIP64 record behind it.
escaped = end[:8] + struct.pack("<HH", 0xFFFF, 0xFFFF) + end[12:]
open(out + "/count.BIN", "wb").write(blob[:-22] + escaped)
# A ZIP64 locator that points at no ZIP64 record.
locator = struct.pack("<IIQI", 0x07064B50, 0, 12345, 1)
open(out + "/zip64.BIN", "wb").write(blob[:-22] + locator + escaped)
PY
    chmod 755 "$T/count.BIN" "$T/zip64.BIN"
    local c want
    for c in "count|central directory damaged" "zip64|damaged ZIP64 end record"; do
        PKG="$T/${c%%|*}.BIN"
        want="The package file is damaged: ${c#*|}"
        run_pkg "$PKG" --list
        expect_rc 1
        expect_stdout_eq "$want"$'\n'
        run_pkg "$PKG" -fv
        expect_rc 1
        expect_stdout_eq "$want"$'\n'
        expect_file_contains "$(package_log "${c%%|*}")" "main() - $want"
    done
}
