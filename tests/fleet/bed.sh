# The fleet test bed: many "servers" on this one machine, each an sshd in its
# own network, mount, UTS and PID namespaces, reached through a ProxyCommand
# that enters the host's network namespace. Inside each host: tmpfs over
# /var/log, /tmp, /var/tmp, /run and /sys/firmware, its own host name and
# SMBIOS tables, the e2e sandbox's recording stubs first on PATH and bound over
# every program that could stop the machine, and a simulated controller for the
# package's run. Nothing of the real machine is rebooted or changed.
#
# Sourced after tests/e2e/lib.sh. Usage:
#   bed_start NAME...              starts the hosts; writes $BED/inventory.yml
#   bed_config NAME [KEY=VALUE...] sets up a host's device, also between two
#       rollouts; keys: system_id (SMBIOS, default 0A1B), version (installed
#       firmware, default 1.2.0), reboot=1 (the new firmware needs a reboot),
#       fail=1 (the update fails); unnamed keys take their defaults
#   bed_stop                       kills each host's init and closes the SSH masters
#   bed_calls NAME                 the calls the host's stubs recorded
# The test package's plugin (package.sh) reads the device's firmware version
# from $h/device-version and the knobs from $h/knobs, both outside the host so
# that a test sets them up between rollouts.

BED=${BED:-$E2E_BUILD/fleet-bed}
BED_HOSTS=()

bed_config() {
    local name="$1" kv
    shift
    local h="$BED/hosts/$name"
    local -A set=([system_id]=0A1B [version]=1.2.0 [reboot]=0 [fail]=0)
    for kv in "$@"; do set[${kv%%=*}]=${kv#*=}; done
    local tables="$BED/template/${set[system_id]}/dmi"
    [ -d "$tables" ] || T="$BED/template/${set[system_id]}" smbios_tables "${set[system_id]}"
    mkdir -p "$h/dmi"
    cp "$tables"/* "$h/dmi/"
    echo "${set[version]}" > "$h/device-version"
    : > "$h/knobs"
    [ "${set[reboot]}" = 1 ] && echo "DEMO_REBOOT=1" >> "$h/knobs"
    [ "${set[fail]}" = 1 ] && echo "DEMO_UPDATE_FAIL=1" >> "$h/knobs"
    return 0
}

bed_calls() { cat "$BED/hosts/$1/calls.log" 2> /dev/null || true; }

# The init of one host, pid 1 of its PID namespace: makes the host private,
# starts its sshd, touches "ready" once sshd listens, and waits.
bed_init() {
    set -e
    local h="$1" name="$2"
    ip link set lo up
    hostname "$name"
    local d
    for d in /var/log /tmp /var/tmp /run /sys/firmware; do mount -t tmpfs -o mode=0755 tmpfs "$d"; done
    chmod 1777 /tmp /var/tmp
    isolate_devices "$h/stubs"
    # Whatever asks for a reboot or power-off here reaches the recording stub.
    for d in /sbin/reboot /sbin/shutdown /sbin/halt /sbin/poweroff /sbin/init /usr/sbin/reboot /usr/sbin/shutdown \
        /usr/sbin/halt /usr/sbin/poweroff /bin/systemctl /usr/bin/systemctl; do
        if [ -e "$d" ]; then mount --bind "$h/stubs/reboot" "$d"; fi
    done
    # A server's root has no shell start-up files of this machine's (they would run at every SSH command).
    for d in /root/.bashrc /root/.profile /root/.bash_profile; do
        if [ -e "$d" ]; then mount --bind /dev/null "$d"; fi
    done
    # The tables stay in the host's folder, so that a test may give the host another system.
    mkdir -p /sys/firmware/dmi/tables /run/sshd
    mount --bind -o ro "$h/dmi" /sys/firmware/dmi/tables
    /usr/sbin/sshd -D -e -f "$h/sshd_config" 2>> "$h/sshd.log" &
    local sshd=$!
    # Waits (30 s at most) until sshd listens: port 22 (0016), state 0A; bash
    # builtins only, a process start costs more than the wait on a busy machine.
    local i line nap
    exec {nap}<> <(:)
    for ((i = 0; i < 600; i++)); do
        while read -r line; do [[ $line == *":0016 00000000:0000 0A"* ]] && break 2; done < /proc/net/tcp
        read -r -t 0.05 -u "$nap" || true
    done
    touch "$h/ready"
    # Waiting, bash also reaps the orphans (async jobs) that the host's pid 1 inherits.
    wait "$sshd"
}

bed_start() {
    mkdir -p "$BED/ssh" "$BED/cp"
    chmod 700 "$BED/ssh" "$BED/cp"
    [ -f "$BED/ssh/id" ] || ssh-keygen -q -t ed25519 -N '' -f "$BED/ssh/id"
    [ -f "$BED/ssh/host" ] || ssh-keygen -q -t ed25519 -N '' -f "$BED/ssh/host"
    cp "$BED/ssh/id.pub" "$BED/ssh/authorized_keys"
    : > "$BED/ssh/known_hosts"
    : > "$BED/ssh/config"
    local inv="$BED/inventory.yml" name h
    {
        echo "update_targets:"
        echo "  hosts:"
    } > "$inv"
    # The stubs are made once and copied per host (process starts are dear on a busy machine).
    mkdir -p "$BED/template"
    T="$BED/template" make_stubs
    # The reboot stub records its call and starts a new "boot"; so does a
    # reboot that the package starts itself ("sudo shutdown -r now").
    cat > "$BED/template/stubs/reboot" <<STUB
#!/bin/sh
echo "reboot \$*" >> "$BED/template/calls.log"
echo "boot-\$(date +%s%N)" > "$BED/template/boot_id"
exit 0
STUB
    cat > "$BED/template/stubs/sudo" <<STUB
#!/bin/sh
echo "sudo \$*" >> "$BED/template/calls.log"
[ "\$1" = shutdown ] && echo "boot-\$(date +%s%N)" > "$BED/template/boot_id"
exit 0
STUB
    chmod +x "$BED/template/stubs/reboot" "$BED/template/stubs/sudo"
    BED_HOSTS=("$@")
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        mkdir -p "$h"
        rm -rf "$h/stubs" "$h/ready" "$h/calls.log" "$h/controller.log"
        cp -r "$BED/template/stubs" "$h/stubs"
        sed -i "s|$BED/template|$h|g" "$h"/stubs/*
        [ -d "$h/dmi" ] || bed_config "$name"
        echo "boot-1" > "$h/boot_id"
        : > "$h/controller.conf"
        local env="PATH=$h/stubs:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        env+=" DEMO_STATE_FILE=$h/device-version DEMO_KNOBS=$h/knobs DEMO_UPDATE_SECONDS=1"
        cat > "$h/sshd_config" <<CONF
ListenAddress 127.0.0.1:22
HostKey $BED/ssh/host
AuthorizedKeysFile $BED/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
LogLevel ERROR
MaxStartups 100
MaxSessions 100
Subsystem sftp internal-sftp
SetEnv $env
CONF
        T="$h" unshare --net --mount --uts --pid --fork --mount-proc --propagation private -- \
            bash -c "$(declare -f isolate_devices bed_init); bed_init \"\$@\"" bed_init "$h" "$name" \
            > "$h/init.log" 2>&1 &
        echo $! > "$h/unshare.pid"
    done
    local nap host_key
    exec {nap}<> <(:)
    read -r host_key < "$BED/ssh/host.pub"
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        local i upid init
        read -r upid < "$h/unshare.pid"
        for ((i = 0; i < 1200; i++)); do
            [ -e "$h/ready" ] && break
            kill -0 "$upid" 2> /dev/null || break
            read -r -t 0.05 -u "$nap" || true
        done
        [ -e "$h/ready" ] || { cat "$h/init.log" >&2; fail "host $name did not start"; return 1; }
        read -r init _ < "/proc/$upid/task/$upid/children"
        echo "$init" > "$h/init.pid"
        echo "$name.fleet.test $host_key" >> "$BED/ssh/known_hosts"
        cat >> "$BED/ssh/config" <<CONF
Host $name.fleet.test
    User root
    IdentityFile $BED/ssh/id
    IdentitiesOnly yes
    UserKnownHostsFile $BED/ssh/known_hosts
    StrictHostKeyChecking yes
    ProxyCommand nsenter --net=/proc/$init/ns/net socat STDIO TCP:127.0.0.1:22
CONF
        cat >> "$inv" <<INV
    $name:
      ansible_host: $name.fleet.test
      vorn_environment:
        PATH: "$h/stubs:/usr/sbin:/usr/bin:/sbin:/bin"
        LD_PRELOAD: "$SIMCTL_LIB"
        QR_SIMCTL: "$h/controller.conf"
        QR_SIMCTL_LOG: "$h/controller.log"
      vorn_reboot_command: "$h/stubs/reboot"
      vorn_boot_time_command: "cat $h/boot_id"
INV
    done
    cat >> "$inv" <<INV
  vars:
    ansible_connection: ssh
    ansible_user: root
    ansible_python_interpreter: /usr/bin/python3
    ansible_ssh_common_args: "-F $BED/ssh/config"
    ansible_remote_tmp: /tmp/.ansible
    ansible_async_dir: /tmp/.ansible_async
INV
}

bed_stop() {
    local name h pid
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        pid=$(cat "$h/init.pid" 2> /dev/null) || continue
        # Each host is a PID namespace: its init going takes every process of the host with it.
        kill -KILL "$pid" 2> /dev/null
        rm -f "$h/init.pid"
    done
    local sock
    for sock in "$BED"/cp/*; do
        [ -S "$sock" ] && ssh -o ControlPath="$sock" -O exit placeholder > /dev/null 2>&1
    done
    for name in "${BED_HOSTS[@]}"; do
        pid=$(cat "$BED/hosts/$name/unshare.pid" 2> /dev/null) || continue
        wait "$pid" 2> /dev/null
    done
    return 0
}
