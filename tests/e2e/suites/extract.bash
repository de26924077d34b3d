# --extract, the archive listing order and the package builder, run through
# the real package.

PKG_NAME=Demo_LN_1.2.3_A00

demo_pkg() {
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$DEMO_PACKAGE_SRC" "$PKG" "$@"
}

help_text() { cat "$E2E_SRC/tests/e2e/fixtures/help.txt"; echo; }

# zip_pkg OUT CASE: the framework followed by a ZIP made for one case (see the
# table in the script), with offsets counted from the start of the file.
zip_pkg() {
    python3 - "$FRAMEWORK" "$1" "$2" <<'PY'
import struct, sys, zlib

stub, out, case = sys.argv[1], sys.argv[2], sys.argv[3]
REG, DIR, LNK = 0o100000, 0o040000, 0o120000
good = (b"good.txt", b"good\n", 8, REG | 0o644)
cases = {
    # name: [(name, data, method, st_mode, {overrides})]
    "order": [(b"z.txt", b"z", 0, REG | 0o644), (b"a/", b"", 0, DIR | 0o755), (b"a/b.txt", b"b", 8, REG | 0o644),
              (b"M.txt", b"m", 8, REG | 0o644)],
    "dotdot": [good, (b"../escape.txt", b"evil", 0, REG | 0o644)],
    "absolute": [good, (b"/tmp/qr-e2e-absolute-escape.txt", b"evil", 0, REG | 0o644)],
    "crc": [good, (b"bad.txt", b"payload" * 100, 8, REG | 0o644, {"crc": 0x1234})],
    "bomb": [good, (b"bomb.bin", bytes(8 << 20), 8, REG | 0o644, {"size": 4096})],
    "method": [good, (b"odd.bin", b"data", 98, REG | 0o644)],
    "encrypted": [good, (b"locked.bin", b"data", 0, REG | 0o644, {"flags": 1})],
    "nul": [good, (b"evil\0/../../escape.txt", b"evil", 0, REG | 0o644)],
    "special": [(b"suid", b"#!/bin/sh\n", 8, REG | 0o6755), (b"link", b"/etc/passwd", 0, LNK | 0o777),
                (b"plain", b"p", 8, None)],
}
blob = open(stub, "rb").read()
dirent = b""
members = cases[case]
for m in members:
    name, data, method, mode = m[:4]
    o = m[4] if len(m) > 4 else {}
    body = data
    if method == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(data) + c.flush()
    crc = o.get("crc", zlib.crc32(data))
    size = o.get("size", len(data))
    flags = o.get("flags", 0)
    offset = len(blob)
    blob += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(body), size, len(name), 0)
    blob += name + body
    made_by = (3 << 8) | 30 if mode is not None else 20
    dirent += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, flags, method, 0, 0x21, crc, len(body), size,
                          len(name), 0, 0, 0, 0, (mode or 0) << 16, offset) + name
start = len(blob)
blob += dirent + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(dirent), start, 0)
open(out, "wb").write(blob)
PY
    chmod 755 "$1"
}

test_extract_creates_files_permissions_and_parents() {
    demo_pkg
    local dest="$T/cwd/new/parents/out"
    run_pkg "$PKG" --extract "$dest"
    expect_rc 0
    expect_stdout_eq "Successfully extracted to $dest"$'\n'
    diff -r "$DEMO_PACKAGE_SRC" "$dest" || fail "extracted tree differs from the package folder"
    [ -x "$dest/l64/demo_plugin" ] && [ ! -x "$dest/package.xml" ] || fail "permission bits not kept"
    [ "$(stat -c %a "$dest")" = 1755 ] || fail "target mode $(stat -c %a "$dest")"
    [ "$(stat -c %a "$T/cwd/new")" = 1755 ] || fail "parent mode $(stat -c %a "$T/cwd/new")"
    # No fix-ups for a user extraction: l64 stays where it is.
    expect_no_path "$dest/demo_plugin"
    local log
    log=$(package_log $PKG_NAME)
    expect_file_contains "$log" "KIT extraction Successfull"
    expect_file_contains "$log" "file extracted successfully at $dest"
    expect_file_contains "$log" "handle_cmd_args() - get_is_extract_path_set return code: 0"

    # A relative path is taken from the current folder; Zstandard members too.
    demo_pkg --zstd
    run_pkg "$PKG" --extract rel/out
    expect_rc 0
    diff -r "$DEMO_PACKAGE_SRC" "$T/cwd/rel/out" || fail "zstd package extracted differently"
}

test_extract_refuses_existing_folder_link_and_empty_path() {
    demo_pkg
    mkdir -p "$T/cwd/exists"
    ln -s "$T/cwd/exists" "$T/cwd/link"
    ln -s "$T/cwd/nowhere" "$T/cwd/dangling"
    local dest
    for dest in exists link dangling; do
        run_pkg "$PKG" --extract "$dest"
        expect_rc 1
        cmp <(echo "Invalid Command: Folder exists , retry with new folder name"; help_text) "$T/out" ||
            fail "output for existing '$dest' differs"
        expect_file_contains "$(package_log $PKG_NAME)" "Error code before being mapped: 142"
    done
    [ -z "$(ls -A "$T/cwd/exists")" ] || fail "existing folder was written to"
    expect_no_path "$T/cwd/nowhere"

    run_pkg "$PKG" --extract
    expect_rc 1
    expect_stdout_eq "$PKG_NAME.BIN Error: Please provide a directory name for extraction."$'\n'

    # A file in the way: the folder cannot be created.
    touch "$T/cwd/file"
    run_pkg "$PKG" --extract file
    expect_rc 1
    expect_stdout_eq "File already exists: file"$'\n'
    expect_file_contains "$(package_log $PKG_NAME)" "Unable to create/access the extraction path directory"
}

# Each hostile package: exit code 1, the folders --extract created are gone,
# nothing is written anywhere else.
test_extract_hostile_packages() {
    local c
    for c in dotdot absolute crc bomb method encrypted nul; do
        PKG="$T/$c.BIN"
        zip_pkg "$PKG" "$c"
        rm -rf "$T/cwd"
        run_pkg "$PKG" --extract "$T/cwd/made/out"
        expect_rc 1 || return 1
        expect_stdout_eq "" || return 1
        expect_no_path "$T/cwd/made" || return 1
        expect_no_path "$T/cwd/escape.txt" || return 1
        expect_no_path "$T/escape.txt" || return 1
        expect_no_path /tmp/qr-e2e-absolute-escape.txt || return 1
        [ -z "$(ls -A "$T/tmp")" ] || fail "$c: something was left in TMPDIR"
        local log
        log=$(package_log "$c")
        expect_file_contains "$log" "Failed to Extract the KIT" || return 1
        expect_file_contains "$log" "KIT extraction Failed" || return 1
        expect_file_contains "$log" "Error code before being mapped: 1" || return 1
    done
    expect_file_contains "$(package_log dotdot)" "Invalid file path: ../escape.txt"
}

test_extract_never_applies_setuid_or_creates_links() {
    PKG="$T/special.BIN"
    zip_pkg "$PKG" special
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_rc 0
    expect_stdout_eq "1 member(s) of the package are links or special files and were written as regular files."$'\n'"Successfully extracted to $T/cwd/out"$'\n'
    [ "$(stat -c %a "$T/cwd/out/suid")" = 755 ] || fail "suid member mode $(stat -c %a "$T/cwd/out/suid")"
    [ -f "$T/cwd/out/link" ] && [ ! -L "$T/cwd/out/link" ] || fail "link member was created as a link"
    [ "$(cat "$T/cwd/out/link")" = /etc/passwd ] || fail "link member content differs"
    [ "$(stat -c %a "$T/cwd/out/plain")" = 644 ] || fail "member without Unix bits: $(stat -c %a "$T/cwd/out/plain")"
}

test_list_prints_members_in_archive_order() {
    PKG="$T/order.BIN"
    zip_pkg "$PKG" order
    run_pkg "$PKG" --list
    expect_rc 0
    expect_stdout_eq $'z.txt\na/\na/b.txt\nM.txt\n'"$UNSIGNED_STATE"$'\n'
    # mkpackage writes each folder's entries in byte order, a folder before its content.
    demo_pkg
    run_pkg "$PKG" --list
    expect_rc 0
    expect_stdout_eq $'PIEConfig.xml\nVersion.txt\nl64/\nl64/UpdRollBack\nl64/demo_plugin\npackage.xml\npayload/\npayload/firmware.bin\n'"$UNSIGNED_STATE"$'\n'
}

test_mkpackage_is_deterministic_and_readable_by_zip_tools() {
    local m
    for m in "" --zstd; do
        copy_demo_source
        # shellcheck disable=SC2086
        build_pkg "$T/pkgsrc" "$T/one.BIN" $m
        touch -d '2001-02-03' "$T/pkgsrc/Version.txt"
        # shellcheck disable=SC2086
        build_pkg "$T/pkgsrc" "$T/two.BIN" $m
        cmp "$T/one.BIN" "$T/two.BIN" || fail "two builds of one folder differ ($m)"
        [ -x "$T/one.BIN" ] || fail "package is not executable"
        cmp -n "$(stat -c %s "$FRAMEWORK")" "$FRAMEWORK" "$T/one.BIN" || fail "package does not start with the framework"
    done
    build_pkg "$DEMO_PACKAGE_SRC" "$T/deflate.BIN"
    unzip -t "$T/deflate.BIN" > "$T/unzip.out" 2>&1 || { cat "$T/unzip.out"; fail "unzip -t failed"; }
    ! grep -qi "extra bytes\|warning" "$T/unzip.out" || fail "unzip warns: $(cat "$T/unzip.out")"
    unzip -Z "$T/deflate.BIN" | grep -q '^-rwxr-xr-x.*l64/demo_plugin$' || fail "plugin lost its execute bits"
    # bsdtar reads --zstd packages too, also members of a multiple of 128 KiB.
    copy_demo_source
    yes firmware | head -c 262144 > "$T/pkgsrc/payload/firmware.bin"
    build_pkg "$T/pkgsrc" "$T/zstd.BIN" --zstd
    mkdir "$T/bsd" && bsdtar -xf "$T/zstd.BIN" -C "$T/bsd" && diff -r "$T/pkgsrc" "$T/bsd" ||
        fail "bsdtar reads the zstd package differently"
    run_pkg "$T/zstd.BIN" --extract "$T/cwd/out"
    expect_rc 0
    diff -r "$T/pkgsrc" "$T/cwd/out" || fail "--extract reads the zstd package differently"
}

# Deflate members are compressed in pieces of 1 MiB (kDeflatePiece) on all
# cores and joined into one stream each: sizes at and one past a piece, a
# member of several pieces with an incompressible one between, an empty file.
test_mkpackage_deflate_pieces_read_back_as_one_stream() {
    local p="$T/pkgsrc/payload" piece=1048576
    copy_demo_source
    : > "$p/empty.bin"
    yes "driver firmware version 0x8086" | head -c $piece > "$p/at_piece.txt"
    yes "driver firmware version 0x8086" | head -c $((piece + 1)) > "$p/past_piece.txt"
    { yes abc | head -c 700000; head -c 1500000 /dev/urandom; seq 1 300000; } > "$p/mixed.bin"
    head -c $((piece - 1)) /dev/urandom > "$p/random.bin"
    build_pkg "$T/pkgsrc" "$T/one.BIN"
    build_pkg "$T/pkgsrc" "$T/two.BIN"
    cmp "$T/one.BIN" "$T/two.BIN" || fail "two builds of one folder differ"
    unzip -t "$T/one.BIN" > "$T/unzip.out" 2>&1 || { cat "$T/unzip.out"; fail "unzip -t failed"; }
    ! grep -qi "extra bytes\|warning" "$T/unzip.out" || fail "unzip warns: $(cat "$T/unzip.out")"
    unzip -Z "$T/one.BIN" > "$T/zipinfo.out"
    grep -q 'defN.*payload/mixed.bin$' "$T/zipinfo.out" || fail "mixed.bin not deflated: $(cat "$T/zipinfo.out")"
    grep -q 'stor.*payload/random.bin$' "$T/zipinfo.out" || fail "random.bin not stored: $(cat "$T/zipinfo.out")"
    run_pkg "$T/one.BIN" --extract "$T/cwd/out"
    expect_rc 0
    diff -r "$T/pkgsrc" "$T/cwd/out" || fail "--extract reads the joined pieces differently"
}

# A file rewritten between the build's two reads (compressed, then stored as
# it did not shrink) is refused rather than stored under the first read's
# checksum, which every extraction would refuse.
test_mkpackage_refuses_a_file_that_changes_while_read() {
    local m
    for m in "" --zstd; do
        copy_demo_source
        head -c 300000 /dev/urandom > "$T/pkgsrc/payload/random.bin"
        # A sanitizer build of mkpackage wants its runtime first; the library does not care.
        # shellcheck disable=SC2086
        if LD_PRELOAD="$E2E_BUILD/lib/libqr_e2e_rewrite_on_rewind.so" E2E_REWRITE_FILE="$T/pkgsrc/payload/random.bin" \
            ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$MKPACKAGE" --stub "$FRAMEWORK" --output "$T/out.BIN" $m "$T/pkgsrc" 2> "$T/mk.err"; then
            fail "built a package of a changing file ($m)"
            return 1
        fi
        grep -qxF "mkpackage: payload/random.bin changed while it was being read" "$T/mk.err" ||
            fail "$m: message was: $(cat "$T/mk.err")" || return 1
    done
}

test_mkpackage_refuses_unfit_folders() {
    local deep
    deep=payload/$(printf 'd/%.0s' {1..127})
    local cases=(
        # label|change to the copied demo folder|part of the message
        "no package.xml|rm pkgsrc/package.xml|package.xml: file: is missing"
        "package.xml malformed|printf '\\377\\376<\\000a\\000>\\000' > pkgsrc/package.xml|package.xml: XML: not well-formed"
        "no PIEConfig.xml|rm pkgsrc/PIEConfig.xml|PIEConfig.xml: file: is missing"
        "PIEConfig.xml malformed|echo '<PIEConfig><Runtime></PIEConfig>' > pkgsrc/PIEConfig.xml|PIEConfig.xml: XML: not well-formed"
        "plugin missing|rm pkgsrc/l64/demo_plugin|PIEConfig.xml: Plugin[Inventory]/Startfile: names l64/demo_plugin, which is missing"
        "plugin not executable|chmod -x pkgsrc/l64/demo_plugin|PIEConfig.xml: Plugin[Inventory]/Startfile: names l64/demo_plugin, which is not executable"
        "plugin is a folder|rm pkgsrc/l64/demo_plugin && mkdir pkgsrc/l64/demo_plugin|PIEConfig.xml: Plugin[Inventory]/Startfile: names l64/demo_plugin, which is not a regular file"
        "link that leaves the folder|ln -s /etc/passwd pkgsrc/payload/passwd|payload/passwd: link: leads out of the package folder to /etc/passwd"
        "link that climbs out|ln -s ../../pkgsrc.outside pkgsrc/payload/up && touch pkgsrc.outside|payload/up: link: leads out of the package folder to ../../pkgsrc.outside"
        "dangling link|ln -s nowhere pkgsrc/payload/gone|payload/gone: link: leads out of the package folder to nowhere"
        "newline in a name|touch \"pkgsrc/payload/two\$(printf '\\nlines')\"|payload/two\\x0Alines: name: has a control character"
        "backslash in a name|touch 'pkgsrc/payload/a\\b'|payload/a\\x5Cb: name: has a backslash: the framework refuses such a name"
        "path of 128 folders|mkdir -p pkgsrc/$deep && touch pkgsrc/${deep}f|${deep}f: name: is too long or too deep"
        "named pipe|mkfifo pkgsrc/payload/pipe|payload/pipe: file: is not a regular file or folder"
    )
    local c label change want
    for c in "${cases[@]}"; do
        IFS='|' read -r label change want <<< "$c"
        copy_demo_source
        (cd "$T" && eval "$change")
        if "$MKPACKAGE" --stub "$FRAMEWORK" --output "$T/out.BIN" "$T/pkgsrc" > "$T/mk.out" 2> "$T/mk.err"; then
            fail "$label: mkpackage accepted the folder"
            return 1
        fi
        grep -qF -- "mkpackage: $want" "$T/mk.err" || fail "$label: message was: $(cat "$T/mk.err")" || return 1
        [ -z "$(ls "$T" | grep '^out\.BIN')" ] || fail "$label: output file left behind" || return 1
    done
    # A link that stays inside the folder is stored as the file it names.
    copy_demo_source
    ln -s ../Version.txt "$T/pkgsrc/payload/notes.txt"
    build_pkg "$T/pkgsrc" "$T/out.BIN"
    unzip -p "$T/out.BIN" payload/notes.txt 2>/dev/null | cmp - "$T/pkgsrc/Version.txt" || fail "inside link not stored as its file"
}

# The target must be a folder this run creates: a ".." that climbs back out of
# the new folders would write into one that existed before.
test_extract_refuses_paths_that_lead_back_into_an_existing_folder() {
    demo_pkg
    mkdir -p "$T/cwd/exists"
    echo keep > "$T/cwd/exists/package.xml"
    local dest
    for dest in exists/new/.. exists/new/../ exists/a/b/../.. "$T/cwd/exists/new/.."; do
        run_pkg "$PKG" --extract "$dest"
        expect_rc 1
        cmp <(echo "Invalid Command: Folder exists , retry with new folder name"; help_text) "$T/out" ||
            fail "output for '$dest' differs"
        [ "$(ls -A "$T/cwd/exists")" = package.xml ] && [ "$(cat "$T/cwd/exists/package.xml")" = keep ] ||
            fail "'$dest' wrote into the existing folder"
    done
    # A ".." that stays inside the new folders is only a detour.
    run_pkg "$PKG" --extract made/a/../b
    expect_rc 0
    diff -r "$DEMO_PACKAGE_SRC" "$T/cwd/made/b" || fail "detour extraction differs"
}

# A failed extraction keeps standard output to its fixed texts and says why on
# standard error, in one line.
test_failed_extract_says_why_on_standard_error() {
    PKG="$T/crc.BIN"
    zip_pkg "$PKG" crc
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_rc 1
    expect_stdout_eq ""
    [ "$(wc -l < "$T/err")" = 1 ] && grep -q "^Extraction failed: bad.txt: .*CRC" "$T/err" || fail "stderr: $(cat "$T/err")"

    # A disk that fills up.
    copy_demo_source
    head -c 4000000 /dev/urandom > "$T/pkgsrc/payload/firmware.bin"
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$T/pkgsrc" "$PKG"
    mkdir -p "$T/cwd/small"
    run_pkg bash -c '/bin/mount -t tmpfs -o size=1m tmpfs small && exec "$0" --extract small/out' "$PKG"
    expect_rc 1
    expect_stdout_eq ""
    [ "$(wc -l < "$T/err")" = 1 ] && grep -q "^Extraction failed: .*No space left on device" "$T/err" ||
        fail "stderr: $(cat "$T/err")"
}

# A termination signal in the middle of --extract ends the run through the
# exit sequence: the target and the lock file gone, the logs closed, exit
# code 1; the same extraction then works.
test_termination_signal_during_extract_cleans_up() {
    copy_demo_source
    local i
    for i in 1 2 3 4; do truncate -s 150M "$T/pkgsrc/payload/zeros$i.bin"; done
    PKG="$T/$PKG_NAME.BIN"
    build_pkg "$T/pkgsrc" "$PKG"
    rm -rf "$T/pkgsrc"
    cat > "$T/interrupt.sh" <<'SCRIPT'
#!/bin/bash
# interrupt.sh SIGNAL PACKAGE TARGET: starts --extract and signals it once the target fills.
"$2" --extract "$3" > "$T/pkg.out" 2> "$T/pkg.err" &
pid=$!
for _ in $(seq 1 12000); do [ -d "$3/payload" ] && break; sleep 0.01; done
kill -"$1" "$pid"
wait "$pid"
echo $? > "$T/pkg.rc"
# The run lock itself stays (a lock file is never removed); the pid file goes.
ls -A /var/log/vorn/updatepackage | grep -vx .run.lock > "$T/pkg.files"
SCRIPT
    chmod +x "$T/interrupt.sh"
    local sig log
    for sig in TERM INT HUP; do
        rm -rf "$T/cwd"
        run_pkg env T="$T" "$T/interrupt.sh" "$sig" "$PKG" "$T/cwd/out"
        [ "$(cat "$T/pkg.rc")" = 1 ] || fail "$sig: exit code $(cat "$T/pkg.rc")" || return 1
        ! grep -q "Successfully extracted" "$T/pkg.out" || fail "$sig: extraction ended before the signal" || return 1
        grep -q "^Interrupted by signal [0-9]* (SIG$sig)" "$T/pkg.err" || fail "$sig: stderr $(cat "$T/pkg.err")" || return 1
        expect_no_path "$T/cwd/out" || return 1
        [ "$(cat "$T/pkg.files")" = log ] || fail "$sig: left in the log folder: $(cat "$T/pkg.files")" || return 1
        expect_no_path "$T/logs/updatepackage/log/support/${PKG_NAME}_debug_log.txt" || return 1
        log=$(main_log $PKG_NAME)
        [ "$(tail -n 4 "$log" | head -n 1)" = "Update Package finished.  Exit code = 1" ] ||
            fail "$sig: main log ends: $(tail -n 4 "$log")" || return 1
        expect_file_contains "$(package_log $PKG_NAME)" "extraction interrupted" || return 1
    done
    run_pkg "$PKG" --extract "$T/cwd/out"
    expect_rc 0
}

# Bytes that are not UTF-8 in the --extract path are replaced in the logs;
# the debug block still reaches the package log.
test_extract_path_that_is_not_utf8_keeps_the_debug_block() {
    demo_pkg
    run_pkg "$PKG" --extract "$T/cwd/bad"$'\xff'"dir"
    expect_rc 0
    local log
    log=$(package_log $PKG_NAME)
    expect_file_contains "$log" "Log initalized"
    expect_file_contains "$log" "file extracted successfully at $T/cwd/bad"$'\xef\xbf\xbd'"dir"
    iconv -f UTF-8 -t UTF-8 "$log" > /dev/null || fail "package log is not UTF-8"
}

# tree_listing DIR: one line per entry below DIR, "d path" or "f path sha256".
tree_listing() {
    (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
        if [ -d "$p" ]; then echo "d $p"; else echo "f $p $(sha256sum < "$p" | cut -c1-64)"; fi
    done)
}

# Archives as the common ZIP writers make them, appended to the framework as
# they are and with offsets fixed by zip -A: --extract gives the same names,
# kinds and contents as bsdtar's extraction of the same archive. A writer that
# is not installed is skipped with a note.
test_extract_archives_of_common_writers() {
    local src="$T/src"
    mkdir -p "$src/dir/sub" "$src/emptydir"
    echo top > "$src/top.txt"
    printf 'a\n' > "$src/dir/a.txt"
    head -c 100000 /dev/urandom > "$src/dir/sub/random.bin"
    seq 1 30000 > "$src/dir/sub/seq.txt"
    mkdir -p "$T/zips"
    local z="$T/zips" missing=()
    have() { command -v "$1" > /dev/null || { missing+=("$1"); return 1; }; }
    if have zip; then
        (cd "$src" && zip -qr "$z/zip_file.zip" . && zip -qr -fz "$z/zip_fz.zip" .)
        (cd "$src" && zip -qr - . | cat > "$z/zip_to_pipe.zip")
        # Data from a pipe into a file: ZIP64 records in front of a plain end record.
        printf 'file0\n' | zip -q > "$z/zip_from_pipe.zip"
    fi
    if have 7z; then
        (cd "$src" && 7z a -tzip -bd "$z/7z_deflate.zip" . > /dev/null &&
            7z a -tzip -mm=LZMA -bd "$z/7z_lzma.zip" . > /dev/null) || fail "7z failed" || return 1
    fi
    if have fastjar; then (cd "$src" && fastjar -cf "$z/fastjar.zip" .) || fail "fastjar failed" || return 1; fi
    have bsdtar && (cd "$src" && bsdtar --format zip -cf "$z/bsdtar.zip" .)
    python3 - "$src" "$z" <<'PY' || fail "python3 writers failed" || return 1
import os, struct, sys, zipfile, zlib
src, out = sys.argv[1], sys.argv[2]
# zipfile with ZIP64 forced on every member, deflate and LZMA.
for name, method in (("python_zip64.zip", zipfile.ZIP_DEFLATED), ("python_lzma.zip", zipfile.ZIP_LZMA)):
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        for root, dirs, files in sorted(os.walk(src)):
            for d in sorted(dirs):
                z.write(os.path.join(root, d), os.path.relpath(os.path.join(root, d), src))
            for f in sorted(files):
                p = os.path.join(root, f)
                with open(p, "rb") as i, z.open(os.path.relpath(p, src), "w", force_zip64=True) as o:
                    o.write(i.read())
# Made on MS-DOS/Windows: folders only by their attribute, "\" as separator.
def handmade(members):
    blob, cdir = b"", b""
    for name, data, attr in members:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(data) + c.flush()
        crc, off = zlib.crc32(data), len(blob)
        blob += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(body), len(data), len(name), 0)
        blob += name + body
        cdir += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc, len(body), len(data),
                            len(name), 0, 0, 0, 0, attr, off) + name
    return blob + cdir + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(cdir), len(blob), 0)
open(os.path.join(out, "dos_attribute_folders.zip"), "wb").write(handmade(
    [(b"folder", b"", 0x10), (b"folder/inner.txt", b"inner\n", 0x20), (b"lonely", b"", 0x10), (b"file.txt", b"f\n", 0x20)]))
open(os.path.join(out, "backslash_names.zip"), "wb").write(handmade(
    [(b"arc\\", b"", 0x10), (b"arc\\test", b"test\n", 0x20), (b"arc\\sub\\deep.txt", b"deep\n", 0x20),
     (b"arc\\empty\\", b"", 0x10)]))
PY
    local archive name fixed n=0
    for archive in "$z"/*.zip; do
        name=$(basename "$archive" .zip)
        rm -rf "$T/oracle" && mkdir "$T/oracle"
        bsdtar -xf "$archive" -C "$T/oracle" || fail "$name: bsdtar cannot extract it" || return 1
        tree_listing "$T/oracle" > "$T/oracle.list"
        [ -s "$T/oracle.list" ] || fail "$name: empty oracle" || return 1
        for fixed in plain fixed; do
            PKG="$T/$name.BIN"
            cat "$FRAMEWORK" "$archive" > "$PKG"
            chmod 755 "$PKG"
            # Info-ZIP cannot adjust its own ZIP64 archives: that form is only ever appended as it is.
            if [ "$fixed" = fixed ] && ! zip -qA "$PKG" 2> /dev/null; then
                case "$name" in zip_fz | zip_from_pipe) continue ;; esac
                fail "$name: zip -A failed" || return 1
            fi
            rm -rf "$T/cwd"
            run_pkg "$PKG" --extract "$T/cwd/out"
            expect_rc 0 || { cat "$T/err" >&2; fail "$name ($fixed)"; return 1; }
            tree_listing "$T/cwd/out" > "$T/got.list"
            diff "$T/oracle.list" "$T/got.list" || fail "$name ($fixed): differs from bsdtar's extraction" || return 1
            n=$((n + 1))
        done
    done
    [ ${#missing[@]} -gt 0 ] || [ "$n" -ge 22 ] || fail "only $n archives were compared" || return 1
    [ ${#missing[@]} -eq 0 ] || echo "SKIP writers not installed: ${missing[*]}"
}

# Where files cannot be created without a name (vfat, NFSv3, older
# overlayfs), each member is written under a private temporary name and then
# renamed: the tree is the same, and a failed extraction leaves no temporary
# name behind. (A whole update there: hardened.bash.)
test_extract_where_files_need_a_name() {
    [ -x "$E2E_BUILD/bin/e2e_no_tmpfile" ] || { fail "e2e_no_tmpfile not built: libseccomp-dev is not installed"; return; }
    demo_pkg
    run_pkg "$PKG" --extract "$T/cwd/unnamed"
    expect_rc 0
    run_pkg "$E2E_BUILD/bin/e2e_no_tmpfile" "$PKG" --extract "$T/cwd/named"
    expect_rc 0
    [ ! -s "$T/err" ] || fail "stderr: $(cat "$T/err")"
    diff -r "$T/cwd/unnamed" "$T/cwd/named" > /dev/null || fail "the trees differ"
    [ "$(cd "$T/cwd/unnamed" && find . -printf '%p %m\n' | sort)" = "$(cd "$T/cwd/named" && find . -printf '%p %m\n' | sort)" ] ||
        fail "the modes differ"
    [ -z "$(find "$T/cwd/named" -name '.qrx*')" ] || fail "temporary names left: $(find "$T/cwd/named" -name '.qrx*')"

    PKG="$T/crc.BIN"
    zip_pkg "$PKG" crc
    run_pkg "$E2E_BUILD/bin/e2e_no_tmpfile" "$PKG" --extract "$T/cwd/failed"
    expect_rc 1
    grep -q "^Extraction failed: bad.txt: .*CRC" "$T/err" || fail "stderr: $(cat "$T/err")"
    [ -z "$(find "$T/cwd" -name '.qrx*')" ] || fail "temporary names left: $(find "$T/cwd" -name '.qrx*')"
}
