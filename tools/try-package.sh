#!/usr/bin/env bash
# The package lab: runs a real package the way a server would, but only inside
# the sandbox of tools/sandbox.sh (private namespaces, tmpfs over every system
# folder the package writes, recording stubs for reboots, module loads and
# mounts, synthetic SMBIOS tables of the chosen system, the simulated
# controller), and shows what an administrator would see.
#
#   tools/try-package.sh [--build DIR] PACKAGE [--system SYSTEM-ID] [--installed VERSION]
#                        [--controller none|unlocked|locked] [--work DIR] [-- OPTIONS...]
#   (mkpackage try ... runs this script with --build set to mkpackage's build folder)
#
# PACKAGE is a package file (.BIN) or a package folder. OPTIONS are the
# package's own options (default -q). --work names a new or empty folder
# (default a new one under /tmp). Exit status: the package's exit code.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
    sed -n '8,10p' "$0" | sed 's/^# //' >&2
    exit 125
}

build="$here/../build" package= system= installed= controller=unlocked work=
options=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=${2:?}; shift ;;
        --system) system=${2:?}; shift ;;
        --installed) installed=${2:?}; shift ;;
        --controller) controller=${2:?}; shift ;;
        --work) work=${2:?}; shift ;;
        --) shift; options=("$@"); break ;;
        -h|--help) usage ;;
        -*) echo "try-package: unknown option $1" >&2; usage ;;
        *) [ -z "$package" ] || usage; package=$1 ;;
    esac
    shift
done
[ -n "$package" ] || usage
[ ${#options[@]} -gt 0 ] || options=(-q)
case "$controller" in
    none) controller_settings=(absent=1) ;;
    unlocked) controller_settings=() ;;
    locked) controller_settings=(lockdown=1) ;;
    *) echo "try-package: --controller takes none, unlocked or locked" >&2; exit 125 ;;
esac
build=$(cd "$build" && pwd)
package=$(realpath "$package")
[ -e "$package" ] || { echo "try-package: $package does not exist" >&2; exit 125; }
for f in bin/SelfExtractable bin/SelfExtractable-dynamic bin/mkpackage bin/e2e_smbios_tables lib/libqr_simctl.so; do
    [ -e "$build/$f" ] || { echo "try-package: $build/$f is missing; build it first" >&2; exit 125; }
done

# The lab clears what it made in its work folder between steps: a folder that
# already holds files is refused rather than cleared.
if [ -n "$work" ] && [ -d "$work" ] && [ -n "$(ls -A "$work")" ]; then
    echo "try-package: the work folder $work is not empty; name a new or empty folder" >&2
    exit 125
fi

SANDBOX_BUILD=$build
. "$here/sandbox.sh"
if ! sandbox_available; then
    # No user namespace for a non-root author: root it is, through sudo.
    command -v sudo > /dev/null || { echo "try-package: needs root or user namespaces (and sudo is missing)" >&2; exit 125; }
    exec sudo "$0" --build "$build" "$package" ${system:+--system "$system"} ${installed:+--installed "$installed"} \
        --controller "$controller" ${work:+--work "$work"} -- "${options[@]}"
fi

T=${work:-$(mktemp -d /tmp/qr-try.XXXXXX)}
mkdir -p "$T"
T=$(cd "$T" && pwd)
make_stubs

# The simulated controller is preloaded into the framework, so the package's
# archive runs behind the dynamically linked build of the same framework. The
# archive of a package file is taken out by the package itself (--extract),
# inside the sandbox like every other run.
name=$(basename "$package")
if [ -d "$package" ]; then
    src=$package
    name="$name.BIN"
else
    rm -rf "$T/contents"
    simulated_controller absent=1
    sandbox_run "$package" --extract "$T/contents"
    [ "$RC" -eq 0 ] || { echo "try-package: the package cannot extract itself (exit code $RC):" >&2; cat "$T/out" "$T/err" >&2; exit 125; }
    src=$T/contents
fi
mkdir -p "$T/pkg"
pkg="$T/pkg/$name"
"$build/bin/mkpackage" --stub "$build/bin/SelfExtractable-dynamic" --output "$pkg" "$src" > "$T/mkpackage.out" 2>&1 ||
    { echo "try-package: the package folder does not pass mkpackage check:" >&2; cat "$T/mkpackage.out" >&2; exit 125; }

# The machine: by default the first system the package names. package.xml
# is read in the encoding the framework takes it in (decode_utf16_text): a
# byte-order mark, else "<" as 3C 00 or 00 3C for UTF-16 without one, else UTF-8.
if [ -z "$system" ]; then
    case "$(head -c 2 "$src/package.xml" | od -An -tx1 | tr -d ' \n')" in
        fffe | feff) encoding=UTF-16 ;;
        3c00) encoding=UTF-16LE ;;
        003c) encoding=UTF-16BE ;;
        *) encoding=UTF-8 ;;
    esac
    system=$(iconv -f "$encoding" -t UTF-8 "$src/package.xml" 2> /dev/null | grep -o 'systemID="[0-9A-Fa-f]*"' | head -n 1 | cut -d'"' -f2 || true)
    system=${system:-0A1B}
fi
[[ $system =~ ^(0x)?[0-9A-Fa-f]{1,4}$ ]] || { echo "try-package: --system takes a system identifier such as 0A1B" >&2; exit 125; }
smbios_tables "${system#0x}"
simulated_controller "${controller_settings[@]}"
# Only the run itself shows in the calls, the controller's requests and the logs.
rm -rf "$T/calls.log" "$T/controller.log" "$T/logs"
[ -z "$installed" ] || export QR_LAB_INSTALLED_VERSION=$installed
sandbox_run "$pkg" "${options[@]}"

meaning() {
    case "$1" in
        0) echo "Success" ;;
        1) echo "Failure" ;;
        2) echo "Reboot required" ;;
        3) echo "Soft dependency error (or the same or a newer version is installed)" ;;
        4) echo "Hard dependency error" ;;
        5) echo "Qualification error (not applicable, lockdown mode or updates not permitted)" ;;
        6) echo "Rebooting system" ;;
        9) echo "Update not supported" ;;
        11) echo "No administrator privileges" ;;
        12) echo "Exit code 12" ;;
        14) echo "Update is successful. Reboot is required. Soft dependencies are not met" ;;
        15) echo "Update is successful. Container power cycle is required" ;;
        16) echo "Update is successful. Container power cycle is required. Soft dependencies are not met" ;;
        18) echo "Update is successful. Virtual ac requested" ;;
        19) echo "Update is successful. Virtual ac required" ;;
        20) echo "Update is successful. Post script failed" ;;
        124) echo "the lab stopped the run after ${SANDBOX_TIMEOUT:-120} seconds" ;;
        *) echo "unknown" ;;
    esac
}

echo "=== $name on system $system, controller $controller${installed:+, device at version $installed}"
echo "\$ $name ${options[*]}"
sed 's/^/  | /' "$T/out"
[ ! -s "$T/err" ] || { echo "(standard error:)"; sed 's/^/  ! /' "$T/err"; }
echo "[exit code $RC: $(meaning "$RC")]"
logdir="$T/logs/updatepackage/log"
result="$logdir/${name%.*}.json"
if [ -f "$result" ]; then
    echo "(result document $result:)"
    if command -v python3 > /dev/null; then
        python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); r=d.get("run",{})
print("  run: " + ", ".join("%s=%s" % (k, json.dumps(r[k])) for k in ("mode","exitCode","exitCodeMeaning","rebootRequired","rebootRequested","error") if k in r))
for dev in d.get("devices") or []:
    print("  device: " + ", ".join("%s=%s" % (k, json.dumps(v)) for k, v in dev.items() if v not in (None, "", [])))' "$result"
    else
        sed 's/^/  /' "$result"
    fi
fi
# Module listings and the pager only look; the rest would change the machine.
echo "(commands the package asked for:)"
asked=$(grep -v '^lsmod \|^less \|^LESS=' "$T/calls.log" 2> /dev/null || true)
if [ -n "$asked" ]; then printf '%s\n' "$asked" | sed 's/^/  > /'; else echo "  none"; fi
[ ! -s "$T/controller.log" ] || echo "  ($(grep -c '^request' "$T/controller.log") requests to the simulated controller, in $T/controller.log)"
if [ -f "$logdir/${name%.*}.txt" ]; then
    echo "(main log $logdir/${name%.*}.txt, last lines:)"
    grep -v '^$' "$logdir/${name%.*}.txt" | tail -n 12 | sed 's/^/  : /'
fi
echo "(everything is kept in $T)"
exit "$RC"
