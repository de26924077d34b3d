#!/usr/bin/env bash
# Fleet rollout benchmark, run by hand as root (namespaces; ansible-core, sshd
# and socat: tools/install-fleet-deps.sh):
#   bench/fleet/run.sh [BUILD_DIR] [ROUNDS]
# On the test bed of tests/fleet (eight sshd hosts in namespaces, the real
# package with the fleet suite's demo plugin, DEMO_UPDATE_SECONDS=1), per round:
#   bed start                the eight hosts up and listening, then stopped
#   one wave of 8            every host updates (vorn_serial ["100%"])
#   again, nothing to do     the same rollout once more: every host unchanged
#   default waves            vorn_serial [1, "10%", "50%"] over freshly reset hosts
# For every wave: its wall time, the package's run time (the longest
# run.durationMs among the result documents of the wave's hosts; a wave runs its
# hosts at once), the role's own cost (the difference), the controller's CPU
# time in that wave (ansible-playbook, its workers and SSH clients; steadier
# than wall time on a busy machine) and the load average beside each. With
# FLEET_BENCH_TASKS=1 also each task's wall and CPU time. FLEET_BENCH_WORK
# names the work folder (default BUILD_DIR/fleet-bench; not under /tmp, which
# each test host covers with its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export E2E_BUILD=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-3}
. "$root/tests/e2e/lib.sh"
. "$root/tests/fleet/bed.sh"
. "$root/tests/fleet/package.sh"

W=${FLEET_BENCH_WORK:-$E2E_BUILD/fleet-bench}
BED="$W/bed"
T="$W"
rm -rf "$W" && mkdir -p "$W"
HOSTS=(fleet-01 fleet-02 fleet-03 fleet-04 fleet-05 fleet-06 fleet-07 fleet-08)
PKG="$W/Demo_LN_1.2.3_A00.BIN"
fleet_package "$PKG"

export ANSIBLE_CONFIG="$root/ansible/ansible.cfg"
export ANSIBLE_SSH_CONTROL_PATH_DIR="$BED/cp"
export ANSIBLE_LOCAL_TEMP="$W/ansible-local"
export ANSIBLE_HOME="$W/ansible-home"
export ANSIBLE_NOCOLOR=1
export ANSIBLE_CALLBACK_PLUGINS="$root/bench/fleet/callback"
export ANSIBLE_CALLBACKS_ENABLED=wave_clock
trap bed_stop EXIT

load() { cut -d' ' -f1 /proc/loadavg; }

# rollout NAME [ansible-playbook options]: one rollout of the package to the bed;
# prints a line per wave.
rollout() {
    local name="$1"
    shift
    local R="$W/$name"
    rm -rf "$R"
    (cd "$root" && WAVE_CLOCK_FILE="$R.waves" /usr/bin/time -o "$R.time" -f '%e %U %S' \
        ansible-playbook -i "$BED/inventory.yml" ansible/rollout.yml -e vorn_package="$PKG" -e vorn_results_dir="$R" \
        "$@") > "$R.out" 2>&1 || { tail -n 30 "$R.out"; echo "rollout $name failed" >&2; return 1; }
    python3 - "$R" "$name" "$(load)" "${FLEET_BENCH_TASKS:-0}" <<'PY'
import json, os, sys
results, name, load, tasks = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
total = [float(x) for x in open(results + ".time").read().split()]
print("%-22s whole rollout %6.1f s, controller CPU %5.1f s (load %s)" % (name, total[0], total[1] + total[2], load))
for i, wave in enumerate(json.load(open(results + ".waves")), 1):
    runs = []
    for host in wave["hosts"]:
        for doc in ("Demo_LN_1.2.3_A00.json", "Demo_LN_1.2.3_A00.check.json"):
            path = os.path.join(results, host, doc)
            if os.path.exists(path):
                runs.append(json.load(open(path))["run"]["durationMs"] / 1000)
    wall = wave["end"] - wave["start"]
    package = max(runs, default=0)
    print("  wave %d (%d hosts): %6.1f s, package %5.1f s, role's own cost %6.1f s, controller CPU %5.1f s"
          % (i, len(wave["hosts"]), wall, package, wall - package, wave["cpu_end"] - wave["cpu_start"]))
    if tasks:
        for t in wave["tasks"]:
            print("      %6.1f s  CPU %5.2f s  %s" % (t["end"] - t["start"], t["cpu_self"] + t["cpu_children"], t["name"]))
PY
}

reset_hosts() { local h; for h in "${HOSTS[@]}"; do bed_config "$h"; done; }

reset_hosts
for ((round = 1; round <= rounds; round++)); do
    echo "round $round"
    start=$(date +%s%N)
    bed_start "${HOSTS[@]}"
    echo "bed start (8 hosts)     $(((($(date +%s%N) - start) / 1000000))) ms (load $(load))"
    rollout "one_wave_$round" -e '{"vorn_serial": ["100%"]}'
    rollout "again_$round" -e '{"vorn_serial": ["100%"]}'
    reset_hosts
    rollout "waves_$round"
    reset_hosts
    bed_stop
done
