# fleet_package OUT [reboots]: the demonstration package, built for the simulated
# controller, whose device remembers its firmware (DEMO_STATE_FILE holds the
# installed version; an update writes the new one), takes its knobs from the
# file DEMO_KNOBS (DEMO_REBOOT=1, DEMO_UPDATE_FAIL=1: the update fails,
# DEMO_HOST_DROPS=1: the host goes down in the middle of the flash, for every
# process of its PID namespace but its init ends, sshd with them, and the init
# then ends too): what a fleet needs to show reboots, idempotence and failures.
# With "reboots" the package's configuration asks for a reboot after the
# update, so that the package started with -r reboots the host itself.
fleet_package() {
    local src="$T/fleet-src${2:+-$2}"
    copy_demo_source "$src"
    if [ "${2:-}" = reboots ]; then
        sed -i 's|<RebootRequired>0</RebootRequired>|<RebootRequired>1</RebootRequired>|' "$src/PIEConfig.xml"
        grep -q '<RebootRequired>1<' "$src/PIEConfig.xml" || fail "the demonstration package changed; adapt fleet_package"
    fi
    local plugin="$src/l64/demo_plugin"
    sed -i '/^installed=/a\
[ -n "${DEMO_KNOBS:-}" ] \&\& [ -f "$DEMO_KNOBS" ] \&\& . "$DEMO_KNOBS"\
[ -n "${DEMO_STATE_FILE:-}" ] \&\& [ -f "$DEMO_STATE_FILE" ] \&\& installed=$(cat "$DEMO_STATE_FILE")' "$plugin"
    sed -i '/^    sleep "\${DEMO_UPDATE_SECONDS/a\
    [ -z "${DEMO_HOST_DROPS:-}" ] || kill -9 -1\
    [ -z "${DEMO_UPDATE_FAIL:-}" ] || { echo "flash failed" >\&2; exit 1; }\
    [ -z "${DEMO_STATE_FILE:-}" ] || echo 1.2.3 > "$DEMO_STATE_FILE"' "$plugin"
    grep -q DEMO_UPDATE_FAIL "$plugin" && grep -q 'installed=$(cat' "$plugin" || fail "the demonstration plugin changed; adapt fleet_package"
    # Without its debugging information the framework is a tenth of the size:
    # eight copies of it cross SSH in every first rollout.
    strip -o "$T/SelfExtractable-dynamic" "$FRAMEWORK_DYNAMIC" || fail "cannot strip the framework"
    PKG_STUB="$T/SelfExtractable-dynamic" build_pkg "$src" "$1"
}
