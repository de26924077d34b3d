# Signed packages: signify's formats both ways, the trust store, the policy, and
# hostile packages refused before anything is extracted.

PKG_NAME=Sig_LN_1.0.0_A00
SIGNIFY=signify-openbsd

# make_key NAME: an unprotected key pair $T/NAME.pub, $T/NAME.sec made by mkpackage.
make_key() {
    "$MKPACKAGE" keygen -n -p "$T/$1.pub" -s "$T/$1.sec" || fail "keygen $1"
}

# trust NAME...: the server trusts these public keys.
trust() {
    mkdir -p "$T/trusted-keys"
    local k
    for k in "$@"; do cp "$T/$k.pub" "$T/trusted-keys/$k.pub"; done
}

key_number() {
    sed -n 2p "$T/$1.pub" | base64 -d | od -An -tx1 -j2 -N8 | tr -d ' \n'
}

# unsigned_pkg [OUT]: the demo package as mkpackage builds it, unsigned.
unsigned_pkg() {
    PKG="${1:-$T/$PKG_NAME.BIN}"
    build_pkg "$DEMO_PACKAGE_SRC" "$PKG"
}

# Splits a signed package into "body" (the comment cut off, its length read as
# 0) and "sig" (the comment), the files signify checks.
split_package() {
    python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
end = data.rfind(b"PK\x05\x06")
length = int.from_bytes(data[end + 20:end + 22], "little")
assert end + 22 + length == len(data)
open(sys.argv[2] + "/body", "wb").write(data[:end + 20] + b"\0\0")
open(sys.argv[2] + "/sig", "wb").write(data[end + 22:])
PY
}

# set_comment PKG FILE: the archive comment of PKG becomes the content of FILE.
set_comment() {
    python3 - "$1" "$2" <<'PY'
import sys
path, comment = sys.argv[1], open(sys.argv[2], "rb").read()
data = open(path, "rb").read()
end = data.rfind(b"PK\x05\x06")
open(path, "wb").write(data[:end + 20] + len(comment).to_bytes(2, "little") + comment)
PY
}

# patch PKG WHAT: damages the package in one place.
patch() {
    python3 - "$1" "$2" <<'PY'
import sys, zipfile
path, what = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())
end = data.rfind(b"PK\x05\x06")
def flip(at):
    data[at] ^= 0x01
if what == "framework":
    # A section header of the framework: the program still runs, so only the check can refuse it.
    flip(int.from_bytes(data[0x28:0x30], "little") + 64 + 8)
elif what == "member":
    info = zipfile.ZipFile(path).getinfo("payload/firmware.bin")
    at = info.header_offset
    flip(at + 30 + int.from_bytes(data[at + 26:at + 28], "little") + int.from_bytes(data[at + 28:at + 30], "little") + 3)
elif what == "directory":
    flip(int.from_bytes(data[end + 16:end + 20], "little") + 16)
elif what == "comment-length":
    flip(end + 20)
elif what == "appended":
    data += b"\n"
elif what == "truncated":
    comment = data[end + 22:]
    cut = comment[:len(comment) // 2]
    data = data[:end + 20] + len(cut).to_bytes(2, "little") + cut
open(path, "wb").write(data)
PY
}

expect_nothing_extracted() {
    [ -z "$(ls -A "$T/tmp")" ] || fail "written in TMPDIR: $(ls -A "$T/tmp")"
    [ ! -e "$T/cwd/out" ] || fail "extracted to $T/cwd/out"
}

expect_refused() {
    expect_rc 1 || return 1
    expect_stdout_contains "Package signature check failed: $1" || return 1
    expect_nothing_extracted
}

test_signed_package_verifies_here_and_with_signify() {
    make_key vendor
    unsigned_pkg "$T/unsigned.BIN"
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$DEMO_PACKAGE_SRC" "$PKG" --sign "$T/vendor.sec"
    "$MKPACKAGE" sign --key "$T/vendor.sec" "$T/unsigned.BIN" "$T/again.BIN" || fail "mkpackage sign"
    cmp "$PKG" "$T/again.BIN" || fail "signing while building and afterwards differ"
    "$MKPACKAGE" sign --key "$T/vendor.sec" "$PKG" "$T/twice.BIN" && cmp "$PKG" "$T/twice.BIN" ||
        fail "signing twice is not idempotent"

    # The independent check: signify over the body with the comment cut out.
    mkdir "$T/check"
    split_package "$PKG" "$T/check"
    cmp "$T/check/body" "$T/unsigned.BIN" || fail "the body is not the unsigned package"
    (cd "$T/check" && "$SIGNIFY" -C -p "$T/vendor.pub" -x sig body) > "$T/signify.out" 2>&1 ||
        fail "signify refuses: $(cat "$T/signify.out")"
    # Still a ZIP every tool reads.
    unzip -tq "$PKG" > /dev/null || fail "unzip -t"
    python3 -c 'import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None' "$PKG" || fail "zipfile"
    bsdtar -tf "$PKG" > /dev/null || fail "bsdtar"

    trust vendor
    local number
    number=$(key_number vendor)
    run_pkg "$PKG" --verify
    expect_rc 0
    expect_stdout_eq "Package signature: verified (key $number)"$'\n'
    expect_result $PKG_NAME run.mode=verify package.signature.status=verified package.signature.keyNumber="$number" \
        package.signature.reason=null
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_rc 0
    [ -f "$T/cwd/out/payload/firmware.bin" ] || fail "not extracted"
    expect_file_contains "$(main_log $PKG_NAME)" "Package signature: verified (key $number)"
    run_pkg "$PKG" --list
    expect_rc 0
    [ "$(tail -n 1 "$T/out")" = "Package signature: verified (key $number)" ] || fail "--list: $(tail -n 1 "$T/out")"
}

test_packages_signed_by_signify_verify_and_keys_rotate() {
    unsigned_pkg
    # A key signify made, unprotected, and one mkpackage made with a passphrase.
    "$SIGNIFY" -G -n -p "$T/old.pub" -s "$T/old.sec" || fail "signify -G"
    printf 'rotate me\nrotate me\n' | "$MKPACKAGE" keygen -p "$T/new.pub" -s "$T/new.sec" || fail "keygen"
    printf 'SHA512 (body) = %s\n' "$(sha512sum < "$PKG" | cut -d' ' -f1)" > "$T/message"
    "$SIGNIFY" -S -e -s "$T/old.sec" -m "$T/message" -x "$T/old.sig" || fail "signify -S"
    echo 'rotate me' | "$SIGNIFY" -S -e -s "$T/new.sec" -m "$T/message" -x "$T/new.sig" ||
        fail "signify does not read mkpackage's protected key"
    cat "$T/old.sig" "$T/new.sig" > "$T/both.sig"
    set_comment "$PKG" "$T/both.sig"

    # Servers that trust only the old, only the new, or both keys accept the package.
    local keys
    for keys in old new "old new"; do
        rm -rf "$T/trusted-keys"
        trust $keys
        run_pkg "$PKG" --verify
        expect_rc 0 || return 1
        expect_stdout_contains "Package signature: verified" || return 1
    done
    # Retiring the old key: its file is removed; a package only it signed is refused.
    rm -rf "$T/trusted-keys"
    trust new
    cp "$PKG" "$T/old-only.BIN"
    set_comment "$T/old-only.BIN" "$T/old.sig"
    run_pkg "$T/old-only.BIN" -q
    expect_refused "unknown key $(key_number old)"

    # A protected key of signify signs through mkpackage with its passphrase.
    printf 'pw\npw\n' | "$SIGNIFY" -G -p "$T/locked.pub" -s "$T/locked.sec" || fail "signify -G"
    unsigned_pkg "$T/locked.BIN"
    echo pw | "$MKPACKAGE" sign --key "$T/locked.sec" "$T/locked.BIN" "$T/locked.BIN" || fail "sign with passphrase"
    echo wrong | "$MKPACKAGE" sign --key "$T/locked.sec" "$T/locked.BIN" "$T/x.BIN" 2> "$T/wrong.err" &&
        fail "a wrong passphrase signed"
    grep -q "incorrect passphrase" "$T/wrong.err" || fail "wrong passphrase: $(cat "$T/wrong.err")"
    # Building with --sign and a wrong passphrase leaves the package that was
    # there as it was, and no file beside it.
    cp "$T/locked.BIN" "$T/kept.BIN"
    echo wrong | "$MKPACKAGE" --stub "$FRAMEWORK" --output "$T/locked.BIN" --sign "$T/locked.sec" \
        "$DEMO_PACKAGE_SRC" 2> "$T/wrong.err" && fail "a build with a wrong passphrase succeeded"
    cmp -s "$T/kept.BIN" "$T/locked.BIN" || fail "the signed package was replaced or removed"
    # A key file whose name makes a comment no signature can carry is named as the reason.
    cp "$T/old.sec" "$T/bad"$'\n'"name.sec"
    "$MKPACKAGE" sign --key "$T/bad"$'\n'"name.sec" "$PKG" "$T/x.BIN" 2> "$T/bad.err" && fail "signed with an unusable comment"
    grep -q 'comment "verify with bad\\x0Aname.pub" .* cannot be used' "$T/bad.err" || fail "unusable comment: $(cat "$T/bad.err")"
    [ -z "$(find "$T" -maxdepth 1 -name 'locked.BIN.*')" ] || fail "left behind: $(find "$T" -maxdepth 1 -name 'locked.BIN.*')"
    trust locked
    run_pkg "$T/locked.BIN" --verify
    expect_rc 0
}

# keygen makes only keys that signify reads as mkpackage does: a comment with
# a control character is refused before anything is written, and a
# passphrase read from a file with CR LF line ends is the one typed without
# the CR.
test_keygen_keys_read_alike_by_signify() {
    local c
    for c in $'two\nlines' $'tab\there'; do
        "$MKPACKAGE" keygen -n -c "$c" -p "$T/c.pub" -s "$T/c.sec" 2> "$T/c.err" && fail "keygen took the comment $c"
        grep -q "has a control character" "$T/c.err" || fail "comment $c: $(cat "$T/c.err")" || return 1
        [ ! -e "$T/c.pub" ] && [ ! -e "$T/c.sec" ] || fail "comment $c: a key was written" || return 1
    done
    printf 'pw\r\npw\r\n' | "$MKPACKAGE" keygen -c "vendor release key" -p "$T/crlf.pub" -s "$T/crlf.sec" ||
        fail "keygen" || return 1
    printf 'SHA512 (body) = 00\n' > "$T/message"
    echo pw | "$SIGNIFY" -S -e -s "$T/crlf.sec" -m "$T/message" -x "$T/message.sig" ||
        fail "signify refuses the passphrase typed without CR" || return 1
    "$SIGNIFY" -V -e -p "$T/crlf.pub" -m "$T/message" -x "$T/message.sig" > /dev/null || fail "signify -V"
    unsigned_pkg
    printf 'pw\r\n' | "$MKPACKAGE" sign --key "$T/crlf.sec" "$PKG" "$T/crlf.BIN" || fail "sign with a CR LF passphrase"
}

# A build killed while it waits for the passphrase of its signing key leaves
# no temporary file beside the output, and Ctrl-C at a passphrase prompt
# gives the terminal its echo back.
test_killed_mkpackage_cleans_up() {
    printf 'pw\npw\n' | "$MKPACKAGE" keygen -p "$T/locked.pub" -s "$T/locked.sec" || fail "keygen"
    mkfifo "$T/passphrase"
    # Held open for writing and never written: the build waits for ever.
    exec 3<> "$T/passphrase"
    local sig pid rc i status=0
    for sig in TERM HUP; do
        "$MKPACKAGE" --stub "$FRAMEWORK" --output "$T/killed.BIN" --sign "$T/locked.sec" "$DEMO_PACKAGE_SRC" \
            < "$T/passphrase" 2> /dev/null &
        pid=$!
        i=0
        while [ -z "$(find "$T" -maxdepth 1 -name 'killed.BIN.*')" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
        kill -"$sig" "$pid"
        rc=0
        wait "$pid" 2> /dev/null || rc=$?
        [ "$rc" = $((128 + $(kill -l "$sig"))) ] || fail "SIG$sig: exit status $rc" || { status=1 && break; }
        [ -z "$(find "$T" -maxdepth 1 -name 'killed.BIN*')" ] ||
            fail "SIG$sig left: $(find "$T" -maxdepth 1 -name 'killed.BIN*')" || { status=1 && break; }
    done
    exec 3>&-
    [ "$status" = 0 ] || return 1
    printf 'expect passphrase: \nsend \\x03\nexpect echo \n' > "$T/terminal"
    # The driver ignores Ctrl-C itself, so that it reports the echo afterwards.
    python3 "$E2E_SRC/tests/e2e/pty_drive.py" "$T/terminal" -- python3 -c '
import signal, subprocess, sys, termios
signal.signal(signal.SIGINT, signal.SIG_IGN)
subprocess.call(sys.argv[1:], preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
print("echo", "on" if termios.tcgetattr(0)[3] & termios.ECHO else "off")' \
        "$MKPACKAGE" keygen -p "$T/ctrl-c.pub" -s "$T/ctrl-c.sec" > "$T/terminal.out" 2>&1
    grep -q "echo on$" "$T/terminal.out" || fail "after Ctrl-C at the prompt: $(cat "$T/terminal.out")"
}

test_hostile_packages_are_refused_before_extraction() {
    make_key vendor
    make_key stranger
    trust vendor
    local number
    number=$(key_number vendor)
    build_pkg "$DEMO_PACKAGE_SRC" "$T/signed.BIN" --sign "$T/vendor.sec"
    local row what args reason
    local rows=(
        "framework||package modified after signing (key $number)"
        "member||package modified after signing (key $number)"
        "directory||package modified after signing (key $number)"
        "comment-length||no ZIP end record at the end of the file"
        "appended||no ZIP end record at the end of the file"
        "truncated||damaged signature: signature block 1"
        "member|-n|package modified after signing (key $number)"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r what args reason <<< "$row"
        PKG="$T/$PKG_NAME.BIN"
        cp "$T/signed.BIN" "$PKG"
        patch "$PKG" "$what"
        rm -rf "$T/tmp" && mkdir "$T/tmp"
        run_pkg "$PKG" -q $args
        expect_refused "$reason" || { echo "case: $row" >&2; return 1; }
        expect_result $PKG_NAME package.signature.status=invalid || return 1
    done

    # Signed by a key the server does not know.
    build_pkg "$DEMO_PACKAGE_SRC" "$PKG" --sign "$T/stranger.sec"
    run_pkg "$PKG" -q
    expect_refused "unknown key $(key_number stranger)"
    # A trust store that others could have changed trusts nothing.
    cp "$T/signed.BIN" "$PKG"
    chmod o+w "$T/trusted-keys/vendor.pub"
    run_pkg "$PKG" -q -n
    expect_refused "trusted key /etc/vorn/updatepackage/trusted-keys/vendor.pub is writable by group or others"
    chmod o-w "$T/trusted-keys/vendor.pub"
    chmod g+w "$T/trusted-keys"
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_refused "trusted-key folder /etc/vorn/updatepackage/trusted-keys/ is writable by group or others"
    chmod g-w "$T/trusted-keys"
    run_pkg "$PKG" --verify
    expect_rc 0
}

test_policy_for_unsigned_packages_and_missing_keys() {
    unsigned_pkg
    make_key vendor
    # No trusted key at all: an unsigned package runs, with a warning.
    run_pkg "$PKG" -q -c
    expect_stdout_contains "$UNSIGNED_WARNING"
    expect_stdout_lacks "Package signature check failed"
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_rc 0
    expect_file_contains "$(main_log $PKG_NAME)" "Package signature: unsigned: the package is not signed and no trusted key"
    expect_result $PKG_NAME package.signature.status=unsigned package.signature.keyNumber=null
    rm -rf "$T/cwd/out"
    run_pkg "$PKG" --verify
    expect_rc 1
    expect_stdout_eq "$UNSIGNED_STATE"$'\n'
    # A signed package on a server without keys cannot be checked: refused.
    build_pkg "$DEMO_PACKAGE_SRC" "$T/signed.BIN" --sign "$T/vendor.sec"
    cp "$T/signed.BIN" "$PKG"
    run_pkg "$PKG" -q
    expect_refused "no trusted key (signed with key $(key_number vendor))"

    # Keys trusted: an unsigned package only runs with -n.
    trust vendor
    unsigned_pkg
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_refused "the package is not signed"
    expect_result $PKG_NAME package.signature.status=unsigned package.signature.reason="the package is not signed"
    run_pkg "$PKG" -q -n -c
    expect_stdout_lacks "Package signature check failed"
    expect_result $PKG_NAME package.signature.status=skipped
    expect_file_contains "$(main_log $PKG_NAME)" "Package signature: skipped"
    # --list names the state and is not refused.
    run_pkg "$PKG" --list
    expect_rc 0
    [ "$(tail -n 1 "$T/out")" = "Package signature: unsigned: the package is not signed" ] ||
        fail "--list: $(tail -n 1 "$T/out")"
}

# The run reads the file that was started, not whatever has its name by the
# time it checks: a tampered package swapped for the signed one while the run
# is starting is still refused.
test_package_swapped_while_starting_is_refused() {
    make_key vendor
    trust vendor
    build_pkg "$DEMO_PACKAGE_SRC" "$T/signed.BIN" --sign "$T/vendor.sec"
    PKG="$T/$PKG_NAME.BIN"
    cp "$T/signed.BIN" "$PKG"
    patch "$PKG" member
    # Once the program has replaced the shell, the path gets the good package.
    cat > "$T/swap.sh" <<SCRIPT
#!/bin/bash
"$PKG" -q > "$T/pkg.out" 2>&1 &
pid=\$!
# Wait (at most two minutes) until the program runs, or has already ended.
for i in \$(seq 1 2400); do
    [ "\$(readlink /proc/\$pid/exe 2>/dev/null)" = "$PKG" ] && break
    kill -0 \$pid 2>/dev/null || break
    sleep 0.05
done
cp "$T/signed.BIN" "$T/swap.tmp" && mv "$T/swap.tmp" "$PKG"
wait \$pid
echo "rc=\$?"
SCRIPT
    chmod +x "$T/swap.sh"
    sandbox "$T/swap.sh"
    cat "$T/pkg.out" >> "$T/out"
    expect_stdout_contains "rc=1"
    expect_stdout_contains "Package signature check failed: package modified after signing"
    expect_nothing_extracted
    cmp "$PKG" "$T/signed.BIN" || fail "the swap did not happen"
}
