# The package author's side: `mkpackage check` on good and broken folders,
# `mkpackage try` (the lab) on the demo package, and the examples of
# docs/package-authors.md, which are taken out of the document and built into a
# package that updates a simulated server.

AUTHOR_DOC="$E2E_SRC/docs/package-authors.md"
export DEMO_UPDATE_SECONDS=0

# check FOLDER [OPTIONS...] : mkpackage check; output in $T/check.out, status in $RC.
# A check that never ends (a document it waits for) fails after a generous cap.
check() {
    RC=0
    timeout 300 "$MKPACKAGE" check "$@" > "$T/check.out" 2>&1 || RC=$?
}

# lab ARGS... : mkpackage try with its work folder in $T/lab; output in $T/lab.out, status in $RC.
lab() {
    rm -rf "$T/lab"
    RC=0
    "$MKPACKAGE" try --work "$T/lab" "$@" > "$T/lab.out" 2>&1 || RC=$?
}

expect_lab() {
    [ "$RC" = "$1" ] || fail "lab exit code $RC, expected $1: $(cat "$T/lab.out")" || return 1
    shift
    local want
    for want in "$@"; do
        grep -qF -- "$want" "$T/lab.out" || fail "lab output lacks '$want': $(cat "$T/lab.out")" || return 1
    done
}

# doc_fixtures DEST : the blocks of the document marked file=NAME, written to DEST/NAME.
doc_fixtures() {
    mkdir -p "$1"
    awk -v dest="$1" '
        /^```[a-z]* file=/ { out = dest "/" substr($2, 6); d = out; sub(/\/[^\/]*$/, "", d)
                             system("mkdir -p \"" d "\""); printf "" > out; next }
        /^```$/ && out { close(out); out = ""; next }
        out { print > out }' "$AUTHOR_DOC"
}

# hello_package DEST : the document's minimal package as its reader would make
# it: package.xml saved as UTF-16, the plugin executable, an image and notes.
hello_package() {
    doc_fixtures "$T/doc"
    mkdir -p "$1"
    cp -r "$T/doc/l64" "$T/doc/PIEConfig.xml" "$1/"
    iconv -f UTF-8 -t UTF-16 "$T/doc/package.xml" > "$1/package.xml"
    chmod +x "$1/l64/hello_plugin"
    mkdir -p "$1/payload"
    echo "hello firmware 1.1.0" > "$1/payload/hello.bin"
    echo "Hello Controller Firmware 1.1.0" > "$1/Version.txt"
}

test_check_accepts_the_demo_and_the_acceptance_packages() {
    . "$E2E_SRC/tests/e2e/scenarios.sh"
    scenario_setup
    local folder
    for folder in "$DEMO_PACKAGE_SRC" "$T/pkgsrc"; do
        check "$folder"
        [ "$RC" = 0 ] && [ ! -s "$T/check.out" ] || fail "$folder: status $RC: $(cat "$T/check.out")" || return 1
    done
}

test_check_names_each_broken_folder_in_one_line() {
    local demo_utf8="iconv -f UTF-16 -t UTF-8 $DEMO_PACKAGE_SRC/package.xml"
    local cases=(
        # label~change to a copy of the demo folder~the whole output
        "missing plugin~rm p/l64/demo_plugin~PIEConfig.xml: Plugin[Inventory]/Startfile: names l64/demo_plugin, which is missing"
        "plugin not executable~chmod -x p/l64/demo_plugin~PIEConfig.xml: Plugin[Inventory]/Startfile: names l64/demo_plugin, which is not executable"
        "bad version~$demo_utf8 | sed 's/vendorVersion=\"1.2.3\"/vendorVersion=\"1.2.3 beta\"/' | iconv -t UTF-16 > p/package.xml~package.xml: SoftwareComponent@vendorVersion: \"1.2.3 beta\" is not a version (letters and digits separated by \".\", \"_\" or \"-\")"
        "UTF-16 without a mark, not starting with <~{ echo; $demo_utf8; } | iconv -t UTF-16LE > p/package.xml~package.xml: encoding: UTF-16 without a byte-order mark must begin with \"<\"; start the file with the mark FF FE"
        "command naming a missing file~sed -i 's/demo_plugin -u -o/flasher -u -o/' p/PIEConfig.xml~PIEConfig.xml: Plugin[Execution]/CliToFile/Command: names l64/flasher, which is missing"
        "link out of the folder~ln -s /etc/passwd p/payload/passwd~payload/passwd: link: leads out of the package folder to /etc/passwd"
        "link to a folder~ln -s ../l64 p/payload/tools~payload/tools: link: leads to a folder: only links to files are stored (as the file)"
        "version with a line break~$demo_utf8 | sed 's/vendorVersion=\"1.2.3\"/vendorVersion=\"1.2.3\&#10;x\"/' | iconv -t UTF-16 > p/package.xml~package.xml: SoftwareComponent@vendorVersion: \"1.2.3\\x0Ax\" is not a version (letters and digits separated by \".\", \"_\" or \"-\")"
        "flag the reader refuses~$demo_utf8 | sed 's/rebootRequired=\"false\"/rebootRequired=\"no\"/' | iconv -t UTF-16 > p/package.xml~package.xml: SoftwareComponent@rebootRequired: \"no\" is not \"true\" or \"false\""
        "PCI identity that is not hexadecimal~$demo_utf8 | sed 's/deviceID=\"1572\"/deviceID=\"15G2\"/' | iconv -t UTF-16 > p/package.xml~package.xml: SoftwareComponent/SupportedDevices/Device/PCIInfo@deviceID: \"15G2\" is not a hexadecimal identity (the framework would read 0x0000)"
        "time limit that is no number~sed -i 's/timeout=\"9900\"/timeout=\"2h\"/' p/PIEConfig.xml~PIEConfig.xml: Plugin[Execution]@timeout: 0 or not a decimal number: the plugin would be killed at once"
        "no update plugin~sed -i '/type=\"1\"/,/<\\/Plugin>/d' p/PIEConfig.xml~PIEConfig.xml: Plugin[Execution]: missing: no Plugin with a description other than \"Inventory\""
        "system identifier with 0x~$demo_utf8 | sed 's/systemID=\"0A1B\"/systemID=\"0x0A1B\"/' | iconv -t UTF-16 > p/package.xml~package.xml: SoftwareComponent/SupportedSystems/Brand/Model@systemID: \"0x0A1B\" is not a system identifier (hexadecimal digits without 0x, such as 0A1B)"
        "rollback tool not executable~chmod -x p/l64/UpdRollBack~l64/UpdRollBack: file: is not an executable file: the framework's rollback cannot start it"
        "named pipe the build would refuse~mkfifo p/payload/pipe~payload/pipe: file: is not a regular file or folder: the build stores only files and folders"
        "PIEConfig.xml a named pipe~rm p/PIEConfig.xml && mkfifo p/PIEConfig.xml~PIEConfig.xml: file: is not a regular file or folder: the build stores only files and folders"
        "package.xml a link out to a named pipe~mkfifo outside.pipe && rm p/package.xml && ln -s ../outside.pipe p/package.xml~package.xml: link: leads out of the package folder to ../outside.pipe"
        "package.xml over the size limit~truncate -s 65M p/package.xml~package.xml: file: is larger than 64 MiB"
    )
    local c label change want
    for c in "${cases[@]}"; do
        IFS='~' read -r label change want <<< "$c"
        rm -rf "$T/p" && cp -a "$DEMO_PACKAGE_SRC" "$T/p"
        (cd "$T" && eval "$change")
        check "$T/p"
        [ "$RC" = 1 ] || fail "$label: status $RC" || return 1
        [ "$(cat "$T/check.out")" = "$want" ] || fail "$label: output was: $(cat "$T/check.out")" || return 1
    done
    # The same problems stop a build, and warnings alone do not.
    chmod -x "$T/p/l64/UpdRollBack"
    ! "$MKPACKAGE" --stub "$FRAMEWORK" --output "$T/p.BIN" "$T/p" 2> "$T/mk.err" || fail "built a broken folder"
    grep -qxF "mkpackage: l64/UpdRollBack: file: is not an executable file: the framework's rollback cannot start it" "$T/mk.err" ||
        fail "build said: $(cat "$T/mk.err")"
    rm -rf "$T/p" && cp -a "$DEMO_PACKAGE_SRC" "$T/p" && rm "$T/p/Version.txt"
    check "$T/p"
    [ "$RC" = 0 ] && [ "$(cat "$T/check.out")" = "warning: Version.txt: file: is missing: -v shows no release notes and exits with 1" ] ||
        fail "missing notes: status $RC, $(cat "$T/check.out")"
    build_pkg "$T/p" "$T/p.BIN"
    # A name that is not UTF-8 is stored, but as bytes other tools may show otherwise.
    rm -rf "$T/p" && cp -a "$DEMO_PACKAGE_SRC" "$T/p" && touch "$T/p/payload/caf$(printf '\351')"
    check "$T/p"
    [ "$RC" = 0 ] && [ "$(cat "$T/check.out")" = 'warning: payload/caf\xE9: name: is not UTF-8: stored as its raw bytes' ] ||
        fail "name that is not UTF-8: status $RC, $(cat "$T/check.out")"
    # A file the author cannot read, which the build would refuse (root here,
    # without its right to read every file).
    rm -rf "$T/p" && cp -a "$DEMO_PACKAGE_SRC" "$T/p" && echo x > "$T/p/payload/secret.bin" && chmod 000 "$T/p/payload/secret.bin"
    RC=0
    setpriv --bounding-set=-dac_override,-dac_read_search "$MKPACKAGE" check "$T/p" > "$T/check.out" 2>&1 || RC=$?
    [ "$RC" = 1 ] && [ "$(cat "$T/check.out")" = "payload/secret.bin: file: cannot be read: Permission denied" ] ||
        fail "unreadable file: status $RC, $(cat "$T/check.out")"
}

test_check_reads_the_plugin_example_outputs() {
    hello_package "$T/hello"
    check "$T/hello" --inventory "$T/doc/examples/inv.xml" --execution "$T/doc/examples/update.xml"
    [ "$RC" = 0 ] && [ ! -s "$T/check.out" ] || fail "documented examples: status $RC: $(cat "$T/check.out")" || return 1
    local cases=(
        # label|example file|its content|status|the whole output
        "inventory not well-formed|inv.xml|<SVMInventory><Device></SVMInventory>|1|inv.xml: XML: not well-formed: Opening and ending tag mismatch: Device line 1 and SVMInventory (line 1)"
        "inventory of another device|inv.xml|<SVMInventory><Device componentID=\"7\"><Application version=\"1.0\"/></Device></SVMInventory>|0|warning: inv.xml: SVMInventory/Device: none matches a SupportedDevices entry of package.xml: the package would not be applicable"
        "inventory that is not UTF-8|inv.xml|$(printf '<SVMInventory display="\351"/>')|1|inv.xml: encoding: not UTF-8: the framework reads the inventory as UTF-8 only"
        "failed update|update.xml|<SVMExecution><SPStatus result=\"false\"/></SVMExecution>|0|warning: update.xml: SVMExecution/SPStatus@result: not \"true\": the update counts as failed"
        "wrong root|update.xml|<SVMInventory/>|1|update.xml: SVMInventory: the root element must be SVMExecution"
    )
    local c label file content want_rc want option
    for c in "${cases[@]}"; do
        IFS='|' read -r label file content want_rc want <<< "$c"
        printf '%s' "$content" > "$T/$file"
        option=--inventory && [ "$file" = update.xml ] && option=--execution
        (cd "$T" && "$MKPACKAGE" check hello "$option" "$file" > check.out 2>&1) && RC=0 || RC=$?
        [ "$RC" = "$want_rc" ] || fail "$label: status $RC: $(cat "$T/check.out")" || return 1
        [ "$(cat "$T/check.out")" = "$want" ] || fail "$label: output was: $(cat "$T/check.out")" || return 1
    done
    # Without a component number (0 is none) a device matches by its unique
    # identifier only.
    sed 's/<Device componentID="101">/<Device uniqueIdentifiers="HELLO-A">/' "$T/doc/package.xml" |
        iconv -t UTF-16 > "$T/hello/package.xml"
    local unique want_out
    for unique in "" HELLO-A; do
        printf '<SVMInventory><Device uniqueIdentifier="%s"><Application version="1.0"/></Device></SVMInventory>' \
            "$unique" > "$T/inv.xml"
        check "$T/hello" --inventory "$T/inv.xml"
        want_out="warning: $T/inv.xml: SVMInventory/Device: none matches a SupportedDevices entry of package.xml: the package would not be applicable"
        [ -n "$unique" ] && want_out=""
        [ "$RC" = 0 ] && [ "$(cat "$T/check.out")" = "$want_out" ] ||
            fail "unique identifier '$unique': status $RC: $(cat "$T/check.out")" || return 1
    done
}

test_try_shows_the_demo_package_on_simulated_servers() {
    build_pkg "$DEMO_PACKAGE_SRC" "$T/Demo_LN_1.2.3_A00.BIN"
    lab "$T/Demo_LN_1.2.3_A00.BIN"
    expect_lab 0 "Execution completed successfully." "[exit code 0: Success]" 'updateResult="success"' \
        "Update Package finished.  Exit code = 0"
    lab "$T/Demo_LN_1.2.3_A00.BIN" --system 0B2C
    expect_lab 5 "This Update Package is not compatible with your system." "[exit code 5: Qualification error"
    lab "$T/Demo_LN_1.2.3_A00.BIN" --installed 1.2.3
    expect_lab 3 "The version of this Update Package is the same as the currently installed version." \
        'comparison="same"'
    lab "$T/Demo_LN_1.2.3_A00.BIN" --controller locked
    expect_lab 5 "Update is terminated, lockdown mode enabled"
    # A reboot the update needs is only recorded by the stubs.
    copy_demo_source "$T/reboot-src"
    sed -i 's|<RebootRequired>0|<RebootRequired>1|' "$T/reboot-src/PIEConfig.xml"
    DEMO_REBOOT=1 lab "$T/reboot-src" -- -q -r
    expect_lab 6 "[exit code 6: Rebooting system]" "> sudo shutdown"
    # Nothing of the runs reached this machine's log folder.
    [ ! -e /var/log/vorn/updatepackage/log/Demo_LN_1.2.3_A00.txt ] || fail "the lab wrote the machine's logs"
}

test_documented_plugin_updates_in_the_lab() {
    hello_package "$T/hello"
    build_pkg "$T/hello" "$T/Hello_1.1.0.BIN"
    lab "$T/Hello_1.1.0.BIN"
    expect_lab 0 "Execution completed successfully." "Updated from 1.0.0 to 1.1.0" 'updateResult="success"'
    lab "$T/Hello_1.1.0.BIN" --installed 1.1.0
    expect_lab 3 "The version of this Update Package is the same as the currently installed version."
    lab "$T/Hello_1.1.0.BIN" --installed 1.1.0 -- -q -f
    expect_lab 0 "Updated from 1.1.0 to 1.1.0"
}

# The lab's machine is the first system package.xml names, in each encoding
# the framework reads; a work folder that holds files is left alone.
test_try_reads_the_system_in_any_encoding_and_keeps_a_busy_work_folder() {
    hello_package "$T/hello"
    local encoding
    for encoding in UTF-8 UTF-16LE; do
        sed 's/systemID="0A1B"/systemID="0C3D"/' "$T/doc/package.xml" | iconv -t "$encoding" > "$T/hello/package.xml"
        lab "$T/hello"
        expect_lab 0 "on system 0C3D" "Execution completed successfully." || return 1
    done
    mkdir -p "$T/busy"
    echo mine > "$T/busy/notes.txt"
    RC=0
    "$MKPACKAGE" try --work "$T/busy" "$T/hello" > "$T/lab.out" 2>&1 || RC=$?
    expect_lab 125 "the work folder $T/busy is not empty" || return 1
    [ "$(ls -A "$T/busy")" = notes.txt ] && [ "$(cat "$T/busy/notes.txt")" = mine ] ||
        fail "the lab changed the folder it refused"
}

# An author without root gets the same sandbox inside an unprivileged user
# namespace (skipped where the kernel or this build folder does not allow it).
test_try_without_root_in_a_user_namespace() {
    if ! id nobody > /dev/null 2>&1 ||
        ! su nobody -s /bin/sh -c "test -x '$MKPACKAGE' && unshare --user --map-root-user --mount --net true" 2> /dev/null; then
        echo "no unprivileged user namespace for nobody here: skipped"
        return 0
    fi
    local work
    work=$(mktemp -d /tmp/qr-author-nobody.XXXXXX)
    build_pkg "$DEMO_PACKAGE_SRC" "$work/Demo_LN_1.2.3_A00.BIN"
    chown -R nobody "$work"
    RC=0
    su nobody -s /bin/sh -c "cd '$work' && DEMO_UPDATE_SECONDS=0 '$MKPACKAGE' try Demo_LN_1.2.3_A00.BIN --work '$work/lab'" \
        > "$T/lab.out" 2>&1 || RC=$?
    rm -rf "$work"
    expect_lab 0 "Execution completed successfully." 'updateResult="success"'
}
