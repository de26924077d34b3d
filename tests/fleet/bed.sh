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
#       fail=1 (the update fails), drop=run or drop=fetch (the host goes down
#       in the middle of the flash, or when its results are fetched);
#       unnamed keys take their defaults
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
    local -A set=([system_id]=0A1B [version]=1.2.0 [reboot]=0 [fail]=0 [drop]=)
    for kv in "$@"; do set[${kv%%=*}]=${kv#*=}; done
    local tables="$BED/template/${set[system_id]}/dmi"
    [ -d "$tables" ] || T="$BED/template/${set[system_id]}" smbios_tables "${set[system_id]}"
    mkdir -p "$h/dmi"
    cp "$tables"/* "$h/dmi/"
    echo "${set[version]}" > "$h/device-version"
    : > "$h/knobs"
    [ "${set[reboot]}" = 1 ] && echo "DEMO_REBOOT=1" >> "$h/knobs"
    [ "${set[fail]}" = 1 ] && echo "DEMO_UPDATE_FAIL=1" >> "$h/knobs"
    [ "${set[drop]}" = run ] && echo "DEMO_HOST_DROPS=1" >> "$h/knobs"
    rm -f "$h/drop-at-fetch"
    [ "${set[drop]}" = fetch ] && : > "$h/drop-at-fetch"
    return 0
}

bed_calls() { cat "$BED/hosts/$1/calls.log" 2> /dev/null || true; }

# bed_cat: cat for here-documents, without a process start: the hosts start at
# once on a busy machine, where each program started costs more than the rest
# of the bed's work.
bed_cat() {
    local text
    IFS= read -r -d '' text || true
    printf '%s' "$text"
}

# bed_fstab H: what a host's init mounts, in this order: its own /sys/firmware
# with its SMBIOS tables (they stay in the host's folder, so that a test may
# give the host another system); the reboot stub over every program that could
# stop the machine; /dev/null over root's shell start-up files (they would run
# at every SSH command); then tmpfs over /var/log, /tmp, /var/tmp and /run,
# after the binds, whose sources might lie below them. Each tmpfs has a source
# name of its own: mount -a skips a line whose source is mounted on its target
# already.
bed_fstab() {
    local h="$1" d s seen=()
    echo "fleet-firmware /sys/firmware tmpfs mode=0755 0 0"
    echo "$h/dmi /sys/firmware/dmi/tables none bind,ro,X-mount.mkdir 0 0"
    # Most of these are links to one program (systemctl), which is bound once.
    for d in /sbin/reboot /sbin/shutdown /sbin/halt /sbin/poweroff /sbin/init /usr/sbin/reboot /usr/sbin/shutdown \
        /usr/sbin/halt /usr/sbin/poweroff /bin/systemctl /usr/bin/systemctl; do
        [ -e "$d" ] || continue
        for s in "${seen[@]}"; do [ "$d" -ef "$s" ] && continue 2; done
        seen+=("$d")
        echo "$h/stubs/reboot $d none bind 0 0"
    done
    for d in /root/.bashrc /root/.profile /root/.bash_profile; do
        if [ -e "$d" ]; then echo "/dev/null $d none bind 0 0"; fi
    done
    echo "fleet-log /var/log tmpfs mode=0755 0 0"
    echo "fleet-tmp /tmp tmpfs mode=1777 0 0"
    echo "fleet-var-tmp /var/tmp tmpfs mode=1777 0 0"
    echo "fleet-run /run tmpfs mode=0755 0 0"
    echo "fleet-sshd /run/sshd tmpfs mode=0755,X-mount.mkdir 0 0"
}

# The init of one host, pid 1 of its PID namespace: makes the host private
# (one mount run for $h/fstab), starts its sshd, writes "NAME up" into the FIFO
# READY once sshd listens ("NAME down" when it ends before), and waits.
bed_init() {
    set -e
    local h="$1" name="$2" ready="$3"
    trap 'echo "$name down" > "$ready"' EXIT
    ip link set lo up
    echo "$name" > /proc/sys/kernel/hostname
    mount -a -T "$h/fstab"
    isolate_devices "$h/stubs"
    # sshd says when it listens ("Server listening on ..." on standard error
    # with -e); all it says goes on into sshd.log.
    /usr/sbin/sshd -D -e -f "$h/sshd_config" 2>&1 > /dev/null | {
        while IFS= read -r line; do
            printf '%s\n' "$line" >> "$h/sshd.log"
            if [[ $line == "Server listening on "* ]]; then
                echo "$name up" > "$ready"
                break
            fi
        done
        exec cat >> "$h/sshd.log"
    } &
    # Waiting, bash also reaps the orphans (async jobs) that the host's pid 1 inherits.
    wait $!
}

bed_start() {
    [[ $BED != *[[:space:]]* ]] || { fail "white space in the bed's folder (an fstab field): $BED"; return 1; }
    mkdir -p "$BED/ssh" "$BED/cp"
    chmod 700 "$BED/ssh" "$BED/cp"
    [ -f "$BED/ssh/id" ] || ssh-keygen -q -t ed25519 -N '' -f "$BED/ssh/id"
    [ -f "$BED/ssh/host" ] || ssh-keygen -q -t ed25519 -N '' -f "$BED/ssh/host"
    local client_key host_key
    read -r client_key < "$BED/ssh/id.pub"
    read -r host_key < "$BED/ssh/host.pub"
    echo "$client_key" > "$BED/ssh/authorized_keys"
    : > "$BED/ssh/known_hosts"
    : > "$BED/ssh/config"
    local inv="$BED/inventory.yml" name h
    printf '%s\n' "update_targets:" "  hosts:" > "$inv"
    # The stubs are made once and written per host by the shell.
    T="$BED/template" make_stubs
    # The reboot stub records its call and starts a new "boot"; so does a
    # reboot that the package starts itself ("sudo shutdown -r now").
    bed_cat > "$BED/template/stubs/reboot" <<STUB
#!/bin/sh
echo "reboot \$*" >> "$BED/template/calls.log"
echo "boot-\$(date +%s%N)" > "$BED/template/boot_id"
exit 0
STUB
    bed_cat > "$BED/template/stubs/sudo" <<STUB
#!/bin/sh
echo "sudo \$*" >> "$BED/template/calls.log"
[ "\$1" = shutdown ] && echo "boot-\$(date +%s%N)" > "$BED/template/boot_id"
exit 0
STUB
    # The role's fetch (vorn_fetch) reads each file's size with wc: a host set
    # to go down there takes every process of its PID namespace down with it.
    bed_cat > "$BED/template/stubs/wc" <<STUB
#!/bin/sh
[ -e "$BED/template/drop-at-fetch" ] && kill -9 -1
exec /usr/bin/wc "\$@"
STUB
    local stub text names=() texts=()
    for stub in "$BED"/template/stubs/*; do
        IFS= read -r -d '' text < "$stub" || true
        names+=("${stub##*/}")
        texts+=("$text")
    done
    BED_HOSTS=("$@")
    local old=() dirs=() files=() i
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        old+=("$h/stubs" "$h/calls.log" "$h/controller.log" "$h/sshd.log")
        dirs+=("$h/stubs")
    done
    rm -rf "${old[@]}"
    mkdir -p "${dirs[@]}"
    rm -f "$BED/ready"
    mkfifo "$BED/ready"
    # Read and written by this shell: no writer of a host blocks, and the FIFO
    # never reads as closed while hosts start.
    exec {BED_READY}<> "$BED/ready"
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        for i in "${!names[@]}"; do
            printf '%s' "${texts[i]//"$BED/template"/$h}" > "$h/stubs/${names[i]}"
            files+=("$h/stubs/${names[i]}")
        done
        [ -d "$h/dmi" ] || bed_config "$name"
        echo "boot-1" > "$h/boot_id"
        : > "$h/controller.conf"
        bed_fstab "$h" > "$h/fstab"
        local env="PATH=$h/stubs:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        env+=" DEMO_STATE_FILE=$h/device-version DEMO_KNOBS=$h/knobs DEMO_UPDATE_SECONDS=1"
        bed_cat > "$h/sshd_config" <<CONF
ListenAddress 127.0.0.1:22
HostKey $BED/ssh/host
AuthorizedKeysFile $BED/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
LogLevel INFO
MaxStartups 100
MaxSessions 100
Subsystem sftp internal-sftp
SetEnv $env
CONF
    done
    chmod +x "${files[@]}"
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        T="$h" unshare --net --mount --uts --pid --fork --mount-proc --propagation private -- \
            bash -c "$(declare -f isolate_devices bed_init); bed_init \"\$@\"" bed_init "$h" "$name" "$BED/ready" \
            > "$h/init.log" 2>&1 &
        echo $! > "$h/unshare.pid"
    done
    # Every host says once whether it is up; the cap is for a machine that is
    # very busy indeed.
    local up=0 state
    while ((up < ${#BED_HOSTS[@]})); do
        if ! read -r -t 120 -u "$BED_READY" name state; then
            fail "$((${#BED_HOSTS[@]} - up)) hosts not up after 120 s"
            return 1
        fi
        [ "$state" = up ] || { cat "$BED/hosts/$name/init.log" >&2; fail "host $name did not start"; return 1; }
        up=$((up + 1))
    done
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        local init
        init=$(bed_init_pid "$h")
        echo "$init" > "$h/init.pid"
        echo "$name.fleet.test $host_key" >> "$BED/ssh/known_hosts"
        bed_cat >> "$BED/ssh/config" <<CONF
Host $name.fleet.test
    User root
    IdentityFile $BED/ssh/id
    IdentitiesOnly yes
    UserKnownHostsFile $BED/ssh/known_hosts
    StrictHostKeyChecking yes
    ProxyCommand nsenter --net=/proc/$init/ns/net socat STDIO TCP:127.0.0.1:22
CONF
        bed_cat >> "$inv" <<INV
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
    bed_cat >> "$inv" <<INV
  vars:
    ansible_connection: ssh
    ansible_user: root
    ansible_python_interpreter: /usr/bin/python3
    ansible_ssh_common_args: "-F $BED/ssh/config"
    ansible_remote_tmp: /tmp/.ansible
    ansible_async_dir: /tmp/.ansible_async
INV
}

# bed_init_pid H: the pid of the host's init (unshare's child), or nothing.
bed_init_pid() {
    local upid init=""
    # The list of children ends without a newline: read then fails, having read it.
    { read -r upid < "$1/unshare.pid" && read -r init _ < "/proc/$upid/task/$upid/children"; } 2> /dev/null || true
    echo "$init"
}

bed_stop() {
    local name h pid
    for name in "${BED_HOSTS[@]}"; do
        h="$BED/hosts/$name"
        pid=""
        read -r pid 2> /dev/null < "$h/init.pid" || pid=$(bed_init_pid "$h")
        # Each host is a PID namespace: its init going takes every process of the host with it.
        if [ -n "$pid" ]; then kill -KILL "$pid" 2> /dev/null || true; fi
        rm -f "$h/init.pid"
    done
    [ -z "${BED_READY:-}" ] || exec {BED_READY}<&-
    BED_READY=""
    local sock
    for sock in "$BED"/cp/*; do
        if [ -S "$sock" ]; then ssh -o ControlPath="$sock" -O exit placeholder > /dev/null 2>&1 || true; fi
    done
    for name in "${BED_HOSTS[@]}"; do
        read -r pid 2> /dev/null < "$BED/hosts/$name/unshare.pid" || continue
        wait "$pid" 2> /dev/null || true
    done
    return 0
}
