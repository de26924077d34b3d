#!/usr/bin/env bash
# run_fleet.sh [SCENARIO...]: rollouts of the real package with ansible/rollout.yml
# to eight hosts of the test bed (bed.sh), one scenario after another on the
# same hosts. Needs root (namespaces), ansible-core and socat
# (tools/install-fleet-deps.sh). Exit status is the number of failed scenarios.
set -u
here=$(cd "$(dirname "$0")" && pwd)
: "${E2E_BUILD:?E2E_BUILD must point at the build folder}"
for tool in ansible-playbook ansible-lint /usr/sbin/sshd socat ssh-keygen signify-openbsd; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing (tools/install-fleet-deps.sh installs it)"; exit 77; }
done
. "$here/../e2e/lib.sh"
. "$here/bed.sh"
. "$here/package.sh"

W=${FLEET_WORK:-$E2E_BUILD/fleet-work}
BED="$W/bed"
T="$W"
rm -rf "$W" && mkdir -p "$W"
HOSTS=(fleet-01 fleet-02 fleet-03 fleet-04 fleet-05 fleet-06 fleet-07 fleet-08)
PKG="$W/Demo_LN_1.2.3_A00.BIN"
fleet_package "$PKG" || exit 1

export ANSIBLE_CONFIG="$E2E_SRC/ansible/ansible.cfg"
export ANSIBLE_SSH_CONTROL_PATH_DIR="$BED/cp"
export ANSIBLE_LOCAL_TEMP="$W/ansible-local"
export ANSIBLE_HOME="$W/ansible-home"
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0

bed_stop_on_exit() { bed_stop; }
trap bed_stop_on_exit EXIT
for h in "${HOSTS[@]}"; do bed_config "$h"; done
start=$(date +%s%N)
bed_start "${HOSTS[@]}" || exit 1
echo "test bed of ${#HOSTS[@]} hosts started in $(((($(date +%s%N) - start) / 1000000))) ms (load $(cut -d' ' -f1 /proc/loadavg))"

# rollout NAME [ansible-playbook options...]: runs the fixed command with the
# test inventory; results in $W/NAME, output in $W/NAME.out, exit code in $RC.
rollout() {
    local name="$1"
    shift
    R="$W/$name"
    rm -rf "$R"
    local t0 t1
    t0=$(date +%s%N)
    RC=0
    (cd "$E2E_SRC" && /usr/bin/time -o "$R.time" -f '%e %U %S' ansible-playbook -i "$BED/inventory.yml" ansible/rollout.yml -e vorn_package="$PKG" \
        -e vorn_results_dir="$R" -e vorn_reboot=required "$@") 2>&1 |
        while IFS= read -r line; do printf '%(%T)T %s\n' -1 "$line"; done > "$R.out"
    RC=${PIPESTATUS[0]}
    t1=$(date +%s%N)
    ROLLOUT_MS=$(((t1 - t0) / 1000000))
}

# outcome HOST: the host's outcome in the summary.
outcome() { python3 -c 'import json,sys; print(next((r["outcome"] for r in json.load(open(sys.argv[1])) if r["host"] == sys.argv[2]), "absent"))' "$R/summary.json" "$1"; }

expect_outcomes() {
    local h want got
    for h in "${HOSTS[@]}"; do
        want=$1
        shift
        got=$(outcome "$h")
        [ "$got" = "$want" ] || fail "$h: outcome $got, expected $want (see $R.out)" || return 1
    done
}

# The role's own cost: the rollout's time less the longest package run of each wave.
report_cost() {
    local runs
    runs=$(python3 - "$R" <<'PY'
import json, glob, sys
total = 0
for f in glob.glob(sys.argv[1] + "/*/*.json"):
    if f.endswith("summary.json"):
        continue
    d = json.load(open(f))
    total = max(total, d["run"]["durationMs"])
print(total)
PY
)
    local cpu
    cpu=$(awk '{printf "%.1f", $2 + $3}' "$R.time")
    echo "  $1: rollout ${ROLLOUT_MS} ms, longest package run ${runs} ms, controller CPU ${cpu} s, load $(cut -d' ' -f1 /proc/loadavg)"
}

expect_fetched() {
    local h
    for h in "$@"; do
        for f in $h/Demo_LN_1.2.3_A00.json $h/Demo_LN_1.2.3_A00.txt $h/Demo_LN_1.2.3_A00.log; do
            [ -s "$R/$f" ] || fail "$f not brought home" || return 1
        done
    done
}

scenario_all_update() {
    rollout all_update -e '{"vorn_serial": ["100%"]}'
    [ "$RC" = 0 ] || fail "rollout failed ($RC): $(tail -n 30 "$R.out")" || return 1
    expect_outcomes updated updated updated updated updated updated updated updated || return 1
    expect_fetched "${HOSTS[@]}" || return 1
    python3 - "$R/summary.json" <<'PY' || return 1
import json, sys
s = json.load(open(sys.argv[1]))
assert len(s) == 8, s
for r in s:
    assert r["exitCode"] == 0 and r["versionBefore"] == "1.2.0" and r["versionAfter"] == "1.2.3" and r["error"] is None, r
    assert r["hostName"] == r["host"], r
PY
    grep -q '8 hosts: 8 updated' "$R/summary.md" || fail "summary.md: $(head -n 5 "$R/summary.md")" || return 1
    for h in "${HOSTS[@]}"; do
        [ "$(cat "$BED/hosts/$h/device-version")" = 1.2.3 ] || fail "$h not updated" || return 1
        ! bed_calls "$h" | grep -q reboot || fail "$h rebooted" || return 1
    done
    report_cost "one wave of 8"
}

scenario_second_rollout_changes_nothing() {
    # With the package's SHA-256 from the "inventory", which the controller checks.
    rollout idempotent -e '{"vorn_serial": ["100%"]}' -e vorn_package_sha256="$(sha256sum "$PKG" | cut -d' ' -f1)"
    [ "$RC" = 0 ] || fail "rollout failed ($RC): $(tail -n 30 "$R.out")" || return 1
    expect_outcomes unchanged unchanged unchanged unchanged unchanged unchanged unchanged unchanged || return 1
    # Nothing copied, nothing run that changes a host.
    grep -E '^[0-9:]+ fleet-0[1-8] +:' "$R.out" | grep -v 'changed=0 ' && fail "a host changed" && return 1
    report_cost "one wave of 8, nothing to do"
}

scenario_reboot_and_not_applicable() {
    local h
    for h in "${HOSTS[@]}"; do bed_config "$h"; : > "$BED/hosts/$h/calls.log"; done
    bed_config fleet-03 reboot=1
    bed_config fleet-06 reboot=1
    bed_config fleet-05 system_id=0FFF
    rollout mixed
    [ "$RC" = 0 ] || fail "rollout failed ($RC): $(tail -n 30 "$R.out")" || return 1
    expect_outcomes updated updated rebooted updated not_applicable rebooted updated updated || return 1
    for h in "${HOSTS[@]}"; do
        case "$h" in
        fleet-03 | fleet-06)
            [ "$(bed_calls "$h" | grep -c '^reboot')" = 1 ] || fail "$h: reboots: $(bed_calls "$h")" || return 1
            [ "$(cat "$BED/hosts/$h/boot_id")" != boot-1 ] || fail "$h: no new boot" || return 1
            # The check after the reboot confirms the new version.
            check_records "$R/$h/Demo_LN_1.2.3_A00.check.json" --expect run.mode=check --expect run.exitCode=3 \
                --expect devices.0.comparison=same || return 1
            ;;
        *) ! bed_calls "$h" | grep -qE '^(reboot|sudo)' || fail "$h: $(bed_calls "$h")" || return 1 ;;
        esac
    done
    grep -q '8 hosts: 5 updated, 2 rebooted, 1 not_applicable' "$R/summary.md" || fail "summary.md: $(head -n 5 "$R/summary.md")" || return 1
    report_cost "waves of 1, 1, 4 and 2"
}

scenario_failures_stop_the_rollout() {
    local h
    for h in "${HOSTS[@]}"; do bed_config "$h"; done
    bed_config fleet-02 fail=1
    bed_config fleet-03 fail=1
    rollout threshold -e '{"vorn_serial": [4, "100%"], "vorn_max_fail_percentage": 25}'
    [ "$RC" != 0 ] || fail "rollout succeeded" || return 1
    expect_outcomes updated failed failed updated absent absent absent absent || return 1
    for h in fleet-05 fleet-06 fleet-07 fleet-08; do
        [ "$(cat "$BED/hosts/$h/device-version")" = 1.2.0 ] || fail "$h was updated" || return 1
        [ ! -e "$R/$h" ] || fail "$h was reached" || return 1
    done
    # A failed host's document and logs are home all the same.
    expect_fetched fleet-01 fleet-02 fleet-03 fleet-04 || return 1
    check_records "$R/fleet-02/Demo_LN_1.2.3_A00.json" --expect run.exitCode=1 || return 1
    python3 - "$R/summary.json" <<'PY' || return 1
import json, sys
s = {r["host"]: r for r in json.load(open(sys.argv[1]))}
assert sorted(s) == ["fleet-01", "fleet-02", "fleet-03", "fleet-04"], s
assert s["fleet-02"]["exitCode"] == 1 and s["fleet-02"]["error"], s["fleet-02"]
PY
    # The hosts that failed come first in summary.md.
    sed -n '/Needs attention/,/All hosts/p' "$R/summary.md" | grep -q '| fleet-02 | failed | 1 |' ||
        fail "summary.md: $(cat "$R/summary.md")" || return 1
}

# sign_package IN OUT KEY.sec: signs the way signed packages are made: the
# signify embedded signature over "SHA512 (body) = ..." (body: the package with
# an empty comment) goes into the ZIP comment.
sign_package() {
    python3 - "$@" <<'PY'
import hashlib, struct, subprocess, sys, tempfile, os
src, out, key = sys.argv[1:]
data = open(src, "rb").read()
eocd = data.rfind(b"PK\x05\x06")
assert struct.unpack_from("<H", data, eocd + 20)[0] == 0
body = data[:eocd + 22]
with tempfile.TemporaryDirectory() as tmp:
    msg = os.path.join(tmp, "msg")
    open(msg, "w").write("SHA512 (body) = %s\n" % hashlib.sha512(body).hexdigest())
    subprocess.run(["signify-openbsd", "-S", "-e", "-s", key, "-m", msg, "-x", msg + ".sig"], check=True)
    sig = open(msg + ".sig", "rb").read()
open(out, "wb").write(data[:eocd + 20] + struct.pack("<H", len(sig)) + sig)
PY
}

# A package whose SHA-256 or signature does not check out never leaves the controller.
scenario_package_checks() {
    local verify="$E2E_SRC/ansible/roles/vorn_update/files/verify_signature.py" rc
    signify-openbsd -G -n -p "$W/fleet.pub" -s "$W/fleet.sec" > /dev/null
    signify-openbsd -G -n -p "$W/other.pub" -s "$W/other.sec" > /dev/null
    sign_package "$PKG" "$W/signed.BIN" "$W/fleet.sec"
    python3 "$verify" "$W/signed.BIN" "$W/other.pub" "$W/fleet.pub" || fail "signed package not verified" || return 1
    rc=0
    python3 "$verify" "$W/signed.BIN" "$W/other.pub" || rc=$?
    [ "$rc" = 1 ] || fail "verified with the wrong key ($rc)" || return 1
    rc=0
    python3 "$verify" "$PKG" "$W/fleet.pub" || rc=$?
    [ "$rc" = 2 ] || fail "unsigned package: $rc" || return 1
    # One byte of the framework changed after signing.
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[4096] ^= 1; open(sys.argv[2], "wb").write(d)' \
        "$W/signed.BIN" "$W/tampered.BIN"
    rc=0
    python3 "$verify" "$W/tampered.BIN" "$W/fleet.pub" || rc=$?
    [ "$rc" = 1 ] || fail "tampered package: $rc" || return 1

    # So is every package in check mode (--check), which a rollout refuses.
    local name why
    while read -r name why; do
        local extra=(-e vorn_package_sha256=0000000000000000000000000000000000000000000000000000000000000000)
        [ "$name" = signature ] && extra=(-e "{\"vorn_signature_keys\": [\"$W/fleet.pub\"]}" -e vorn_package="$W/tampered.BIN")
        [ "$name" = check_mode ] && extra=(--check)
        rollout "refused_$name" --limit fleet-01 "${extra[@]}"
        [ "$RC" != 0 ] || fail "$name: rollout succeeded" || return 1
        grep -q 'TASK \[vorn_update : Copy the package' "$R.out" && fail "$name: the package was copied" && return 1
        grep -q "fatal: \[fleet-01 -> localhost\].*$why" "$R.out" || fail "$name: $(tail -n 20 "$R.out")" || return 1
    done <<EOF
sha256 has SHA-256
signature signature does not verify
check_mode cannot be checked
EOF

    # A copy whose SHA-256 on the host is not the package's never takes the
    # package's name, whether the login user places it or, through become, it
    # is copied from a temporary folder of the login user's; through become
    # the right SHA-256 places it and the temporary folder goes. (The rollouts
    # place it directly.)
    local role="$E2E_SRC/ansible/roles/vorn_update" out="$W/copy.out" dir=/var/tmp/vorn-copy-check
    local base bad good how sha check
    base=$(basename "$PKG")
    bad=$(printf '0%.0s' {1..64})
    good=$(sha256sum < "$PKG" | cut -d' ' -f1)
    while read -r how sha; do
        local via=()
        [ "$how" = become ] && via=(--become --become-method su)
        rc=0
        (cd "$E2E_SRC" && ANSIBLE_ACTION_PLUGINS="$role/action_plugins" ANSIBLE_LIBRARY="$role/library" \
            ansible fleet-01 -i "$BED/inventory.yml" -m vorn_copy "${via[@]}" \
            -a "src=$PKG sha256=$sha dest=$dir mode=0700") > "$out" 2>&1 || rc=$?
        if [ "$sha" = "$bad" ]; then
            [ "$rc" != 0 ] && grep -q 'has another SHA-256' "$out" || fail "$how, bad copy: $(cat "$out")" || return 1
            check="! test -e $dir/$base"
        else
            [ "$rc" = 0 ] || fail "$how, copy: $(cat "$out")" || return 1
            check="[ \"\$(sha256sum < $dir/$base | cut -d' ' -f1)\" = $good ] && [ \$(stat -c %a $dir/$base) = 700 ]"
        fi
        (cd "$E2E_SRC" && ansible fleet-01 -i "$BED/inventory.yml" -m raw \
            -a "$check && ! test -e $dir/$base.part && [ -z \"\$(ls -A /tmp/.ansible 2>/dev/null)\" ]") > "$out" 2>&1 ||
            fail "$how, $sha: $(cat "$out")" || return 1
    done <<EOF
direct $bad
become $bad
become $good
EOF

    # A folder another user made (or that others may write to) is refused:
    # nothing is copied into it, so no link planted there is followed.
    local foreign=/var/tmp/vorn-foreign
    (cd "$E2E_SRC" && ansible fleet-01 -i "$BED/inventory.yml" -m raw \
        -a "rm -rf $foreign && mkdir -m 0755 $foreign && chown 65534 $foreign && ln -s /tmp/fleet-canary $foreign/$base.part") \
        > "$out" 2>&1 || fail "foreign folder: $(cat "$out")" || return 1
    rc=0
    (cd "$E2E_SRC" && ANSIBLE_ACTION_PLUGINS="$role/action_plugins" ANSIBLE_LIBRARY="$role/library" \
        ansible fleet-01 -i "$BED/inventory.yml" -m vorn_copy -a "src=$PKG sha256=$good dest=$foreign mode=0700") \
        > "$out" 2>&1 || rc=$?
    [ "$rc" != 0 ] && grep -q 'is not a folder of the user running the update' "$out" ||
        fail "foreign folder used: $(cat "$out")" || return 1
    (cd "$E2E_SRC" && ansible fleet-01 -i "$BED/inventory.yml" -m raw -a "! test -e /tmp/fleet-canary && ! test -e $foreign/$base") \
        > "$out" 2>&1 || fail "foreign folder written: $(cat "$out")" || return 1
}

# Every spelling of -r and -f that the package accepts is a decision the role
# recognises: with -R (and -r) a package whose configuration asks for a reboot
# reboots the host itself, and the role notes the boot before the run and waits
# for a new one; the check after the role's own reboot leaves -F out (the
# package refuses -c with -f). The boot time command is shell words (a quote, a
# pipe) in each step that runs it: noting the boot, the reboot, the wait.
scenario_reboot_option_spellings() {
    local h
    for h in "${HOSTS[@]}"; do bed_config "$h"; : > "$BED/hosts/$h/calls.log"; done
    for h in fleet-01 fleet-02 fleet-03; do bed_config "$h" reboot=1; done
    mkdir -p "$W/reboots"
    fleet_package "$W/reboots/$(basename "$PKG")" reboots
    bed_cat > "$W/spellings.yml" <<YAML
update_targets:
  hosts:
    fleet-01: {vorn_options: ["-R"]}
    fleet-02: {vorn_options: ["-r"], vorn_boot_time_command: "cat '$BED/hosts/fleet-02/boot_id' | cat"}
    fleet-03: {vorn_options: ["-F"], vorn_boot_time_command: "cat '$BED/hosts/fleet-03/boot_id' | cat"}
YAML
    rollout spellings --limit fleet-01,fleet-02,fleet-03 -i "$W/spellings.yml" -e vorn_package="$W/reboots/$(basename "$PKG")" \
        -e '{"vorn_serial": ["100%"]}'
    [ "$RC" = 0 ] || fail "rollout failed ($RC): $(tail -n 30 "$R.out")" || return 1
    expect_outcomes rebooted rebooted rebooted absent absent absent absent absent || return 1
    local who
    while read -r h who; do
        [ "$(bed_calls "$h" | grep -cE '^(sudo shutdown|reboot)')" = 1 ] && bed_calls "$h" | grep -q "^$who" ||
            fail "$h: not rebooted once by $who: $(bed_calls "$h")" || return 1
        [ "$(cat "$BED/hosts/$h/boot_id")" != boot-1 ] || fail "$h: no new boot" || return 1
        check_records "$R/$h/Demo_LN_1.2.3_A00.check.json" --expect run.exitCode=3 --expect devices.0.comparison=same || return 1
    done <<EOF
fleet-01 sudo shutdown -r now
fleet-02 sudo shutdown -r now
fleet-03 reboot
EOF
}

# bed_restart NAME...: those hosts set up again and the bed started anew, after
# a test took hosts down.
bed_restart() {
    local h
    for h in "$@"; do bed_config "$h"; done
    bed_stop
    bed_start "${HOSTS[@]}"
}

# Hosts that go down after the package was copied, the first of the wave among
# them: each has a record in the summary, which another host of the wave writes,
# and counts against the threshold, which stops the rollout.
scenario_hosts_drop_out() {
    local h
    for h in "${HOSTS[@]}"; do bed_config "$h"; done
    trap 'bed_restart fleet-01 fleet-02' EXIT
    bed_config fleet-01 drop=fetch
    bed_config fleet-02 drop=run
    # The polls of a run wait vorn_timeout for a host to come back.
    bed_cat > "$W/drop.yml" <<YAML
update_targets:
  hosts:
    fleet-02: {vorn_timeout: 20}
YAML
    rollout drop_out -i "$W/drop.yml" -e '{"vorn_serial": [4, "100%"], "vorn_max_fail_percentage": 25}'
    [ "$RC" != 0 ] || fail "rollout succeeded" || return 1
    expect_outcomes failed failed updated updated absent absent absent absent || return 1
    for h in fleet-05 fleet-06 fleet-07 fleet-08; do
        [ "$(cat "$BED/hosts/$h/device-version")" = 1.2.0 ] || fail "$h was updated" || return 1
    done
    python3 - "$R/summary.json" <<'PY' || return 1
import json, sys
s = {r["host"]: r for r in json.load(open(sys.argv[1]))}
# The run of fleet-01 ended (exit code 0) before the host went down.
assert s["fleet-01"]["exitCode"] == 0 and "reached" in s["fleet-01"]["error"], s["fleet-01"]
assert s["fleet-02"]["exitCode"] is None and s["fleet-02"]["error"], s["fleet-02"]
PY
    grep -q '| fleet-01 | failed | 0 |' "$R/summary.md" || fail "summary.md: $(cat "$R/summary.md")" || return 1
}

# A package that cannot be started (here: its program loader is missing on the
# host, ENOENT) fails the host with the start error; the error number is no
# exit code (2 would read as "updated, reboot pending").
scenario_package_cannot_start() {
    bed_config fleet-04
    mkdir -p "$W/no-loader"
    python3 - "$PKG" "$W/no-loader/$(basename "$PKG")" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
loader = b"/lib64/ld-linux-x86-64.so.2\0"
assert data.count(loader) == 1, "the framework's program loader is not where expected"
missing = b"/lib64/ld-missing-x86-64.so\0"
assert len(missing) == len(loader)
open(sys.argv[2], "wb").write(data.replace(loader, missing))
PY
    rollout cannot_start --limit fleet-04 -e vorn_package="$W/no-loader/$(basename "$PKG")"
    [ "$RC" != 0 ] || fail "rollout succeeded" || return 1
    [ "$(outcome fleet-04)" = failed ] || fail "outcome $(outcome fleet-04): $(tail -n 30 "$R.out")" || return 1
    python3 - "$R/summary.json" <<'PY' || return 1
import json, sys
r = json.load(open(sys.argv[1]))[0]
assert r["exitCode"] is None and "No such file" in r["error"], r
PY
}

# A rollout into a folder that has the summary of an earlier one keeps the
# records of the hosts it does not reach only when they are of the same package.
scenario_summary_of_earlier_rollouts() {
    local kept="$W/earlier"
    rm -rf "$kept" && mkdir -p "$kept"
    python3 - "$kept/summary.json" <<'PY'
import json, sys
rec = lambda host, package: {"host": host, "outcome": "failed", "exitCode": 1, "versionBefore": "1.2.0", "versionAfter": None,
                             "error": "flash failed", "package": package, "hostName": host, "end": None}
json.dump([rec("fleet-01", "Demo_LN_1.2.3_A00.BIN"), rec("fleet-07", "Demo_LN_1.2.3_A00.BIN"),
           rec("fleet-08", "Other_LN_4.0.0_A00.BIN")], open(sys.argv[1], "w"))
PY
    bed_config fleet-01
    rollout earlier_again --limit fleet-01 -e vorn_results_dir="$kept"
    [ "$RC" = 0 ] || fail "rollout failed ($RC): $(tail -n 30 "$R.out")" || return 1
    R="$kept"
    expect_outcomes updated absent absent absent absent absent failed absent || return 1
    grep -q '2 hosts: 1 failed, 1 updated' "$R/summary.md" || fail "summary.md: $(cat "$R/summary.md")" || return 1
}

scenario_lint() {
    (cd "$E2E_SRC/ansible" && ansible-lint --nocolor -q) > "$W/lint.out" 2>&1 || fail "ansible-lint: $(cat "$W/lint.out")"
}

scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(lint package_checks all_update second_rollout_changes_nothing reboot_and_not_applicable failures_stop_the_rollout
    reboot_option_spellings hosts_drop_out package_cannot_start summary_of_earlier_rollouts)
failed=0
for s in "${scenarios[@]}"; do
    if ( set -e; "scenario_$s" ) > "$W/$s.log" 2>&1; then
        echo "PASS $s"
        sed -n 's/^  /    /p' "$W/$s.log"
    else
        echo "FAIL $s"
        sed 's/^/    /' "$W/$s.log"
        failed=$((failed + 1))
    fi
done
exit "$failed"
