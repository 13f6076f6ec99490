#!/usr/bin/env bash
# Checks what a user gets from this build tree: an installation under a
# prefix or a DESTDIR, the manual page, the Debian package, what lintian
# says of it and how its program is hardened.  Each check works in its own
# scratch directory and runs the program it got from there.
#
# Usage: package_test.sh install|manual|deb|lintian|hardening
# The build is described by the environment that CTest sets:
#   ECHOXLAT_SOURCE   the source tree
#   ECHOXLAT_BUILD    the build tree
#   ECHOXLAT_BIN      the program built there, the reference for conversions
#   ECHOXLAT_VERSION  the project version
#   ECHOXLAT_PREFIX   the configured installation prefix
#   ECHOXLAT_CXX      the compiler that built it
#   ECHOXLAT_STRIP    the strip of its toolchain
#   ECHOXLAT_DEB_ARCH the Debian architecture it was built for
#   ECHOXLAT_EMULATOR what runs its programs here when it is a cross build
#                     (a CMake list), or empty
#   CMAKE_COMMAND, CPACK_COMMAND
set -euo pipefail

check=${1:?usage: package_test.sh install|manual|deb|lintian|hardening}
for var in ECHOXLAT_SOURCE ECHOXLAT_BUILD ECHOXLAT_BIN ECHOXLAT_VERSION ECHOXLAT_PREFIX \
    ECHOXLAT_CXX ECHOXLAT_STRIP ECHOXLAT_DEB_ARCH CMAKE_COMMAND CPACK_COMMAND; do
    [ -n "${!var:-}" ] || { echo "$var is not set" >&2; exit 2; }
done
# Every run of a built program goes through this.
IFS=';' read -r -a run <<<"${ECHOXLAT_EMULATOR:-}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
page="$ECHOXLAT_BUILD/echoxlat.1"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The files and links under a directory, relative to it, one a line, sorted.
files_under() {
    (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

expect_files() {
    local root=$1
    shift
    local want got
    want=$(printf '%s\n' "$@" | LC_ALL=C sort)
    got=$(files_under "$root")
    [ "$got" = "$want" ] || fail "$root holds
$got
instead of
$want"
}

# The bundled example, or a small configuration of the same kind while
# there is none.
example_config() {
    local config="$ECHOXLAT_SOURCE/examples/squish.cfg"
    if [ ! -f "$config" ]; then
        config="$scratch/squish.cfg"
        printf '%s\r\n' "Origin A test system" \
            'EchoArea TESTAREA C:\MSG\TEST -$ -p9:99/20 30 31' \
            'EchoArea LOCAL C:\MSG\LOCAL -0' >"$config"
    fi
    echo "$config"
}

# Converts the example with the given program in a fresh directory, the way
# a cron job runs it: no terminal and nothing on standard input.
convert_example() {
    local program=$1 dir=$2 status=0
    mkdir -p "$dir"
    (cd "$dir" && exec "${run[@]}" "$program" "$(example_config)" "Sysop Name" </dev/null \
        >progress.txt 2>messages.txt) || status=$?
    [ "$status" -eq 0 ] || fail "$program ended with status $status: $(cat "$dir/messages.txt")"
    [ "$(tail -n 1 "$dir/messages.txt")" = "DONE!" ] || fail "$program did not finish with DONE!"
    [ -s "$dir/AREAS.BBS" ] || fail "$program wrote no AREAS.BBS"
}

# The installed program must convert exactly as the one just built.
expect_same_conversion() {
    local program=$1
    convert_example "$ECHOXLAT_BIN" "$scratch/reference"
    convert_example "$program" "$scratch/installed"
    cmp "$scratch/reference/AREAS.BBS" "$scratch/installed/AREAS.BBS" ||
        fail "$program wrote a different AREAS.BBS"
}

# The manual page renders without a single warning from groff or mandoc.
expect_clean_page() {
    local source=$1 warnings
    warnings=$(LC_ALL=C.UTF-8 man --warnings -l "$source" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings on $source:
$warnings"
    # Style hints are left out: one of them only says whether the pages it
    # refers to happen to be installed here.
    warnings=$(mandoc -T lint -W warning "$source" 2>&1) || fail "mandoc on $source:
$warnings"
}

# A gzip file made with -n: no file name and no time stamp, so that the
# package comes out the same from every build.
expect_reproducible_gzip() {
    gzip -t "$1" || fail "$1 is not a valid gzip file"
    local header
    read -r -a header < <(od -An -tu1 -N8 "$1")
    ((header[3] & 8)) && fail "$1 records a file name"
    [ "${header[*]:4:4}" = "0 0 0 0" ] || fail "$1 records a time stamp"
    return 0
}

check_install() {
    # An explicit prefix, then the configured one below a staging root.
    "$CMAKE_COMMAND" --install "$ECHOXLAT_BUILD" --prefix "$scratch/prefix" >/dev/null
    expect_files "$scratch/prefix" bin/echoxlat share/man/man1/echoxlat.1
    [ -x "$scratch/prefix/bin/echoxlat" ] || fail "the installed program is not executable"
    cmp "$page" "$scratch/prefix/share/man/man1/echoxlat.1" || fail "the installed page differs"
    expect_same_conversion "$scratch/prefix/bin/echoxlat"

    DESTDIR="$scratch/staging" "$CMAKE_COMMAND" --install "$ECHOXLAT_BUILD" >/dev/null
    local prefix=${ECHOXLAT_PREFIX#/}
    expect_files "$scratch/staging" "$prefix/bin/echoxlat" "$prefix/share/man/man1/echoxlat.1"
}

# Runs the program with a setup made in a fresh directory and returns the
# first line it wrote to standard error after the banner, with the
# configuration name as the page writes it.  A second line, which says why in
# the system's words, is no fixed text.
first_message() {
    local dir=$1 config=$2
    shift 2
    (cd "$dir" && { "$@" 2>&1 >/dev/null </dev/null || true; } | awk 'after { print; exit } /^$/ { after = 1 }') |
        sed "s/ ${config^^}\$/ NAME/"
}

check_manual() {
    expect_clean_page "$page"

    # Every message that ends a run is documented as the program writes it.
    local rendered dir message messages=()
    rendered=$(LC_ALL=C MANWIDTH=400 man -l "$page" 2>/dev/null)
    dir="$scratch/runs"
    mkdir -p "$dir"
    printf 'EchoArea EARLY C:\\MSG\\EARLY\n' >"$dir/early.cfg"
    # An origin with an area, so that the run that succeeds ends in DONE!
    # with no warning before it.
    printf 'Origin Test\nEchoArea TEST C:\\MSG\\TEST\n' >"$dir/origin.cfg"
    messages+=("$(first_message "$dir" missing.cfg "${run[@]}" "$ECHOXLAT_BIN" missing.cfg Sysop)")
    messages+=("$(first_message "$dir" early.cfg "${run[@]}" "$ECHOXLAT_BIN" early.cfg Sysop)")
    # shellcheck disable=SC2016 # $0 and $@ are for the inner shell
    messages+=("$(first_message "$dir" origin.cfg \
        bash -c 'ulimit -f 0; exec "$@" origin.cfg Sysop' - "${run[@]}" "$ECHOXLAT_BIN")")
    mkdir "$dir/AREAS.BBS"
    messages+=("$(first_message "$dir" origin.cfg "${run[@]}" "$ECHOXLAT_BIN" origin.cfg Sysop)")
    rmdir "$dir/AREAS.BBS"
    messages+=("$(first_message "$dir" origin.cfg "${run[@]}" "$ECHOXLAT_BIN" origin.cfg Sysop)")
    # The usage text is three lines, tab-indented; the page indents them
    # with spaces.
    while IFS= read -r message; do
        messages+=("${message#$'\t'}")
    done < <(cd "$dir" && { "${run[@]}" "$ECHOXLAT_BIN" 2>&1 >/dev/null </dev/null || true; } | tail -n 3)
    for message in "${messages[@]}"; do
        [ -n "$message" ] || fail "a run wrote no message"
        grep -qF -- "$message" <<<"$rendered" || fail "the page does not give the message: $message"
    done
}

# Builds the Debian package from the build tree, in the scratch directory,
# and prints its name.
make_deb() {
    (cd "$ECHOXLAT_BUILD" && "$CPACK_COMMAND" -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1 ||
        fail "cpack failed: $(cat "$scratch/cpack.log")"
    local debs=("$scratch"/out/*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made ${#debs[@]} packages"; fi
    echo "${debs[0]}"
}

# The package depends on what the program calls: the line is the one that
# dpkg-shlibdeps derives from the packaged program, and a C library function
# that only unused parts of the C++ library call (std::random_device's
# arc4random, which alone asked for glibc 2.36) is not imported unless the
# program's own code calls it.
check_depends() {
    local deb=$1 depends=$2 work="$scratch/shlibdeps" derived symbol
    mkdir -p "$work/debian"
    : >"$work/debian/control"
    dpkg -x "$deb" "$work/root"
    derived=$(cd "$work" && dpkg-shlibdeps -O root/usr/bin/echoxlat 2>"$work/log") ||
        fail "dpkg-shlibdeps: $(cat "$work/log")"
    derived=${derived#shlibs:Depends=}
    [ "$depends" = "$derived" ] || fail "Depends: $depends, but dpkg-shlibdeps derives: $derived"
    grep -q '^libc6 (>= [0-9.]*)' <<<"$depends" || fail "Depends: $depends names no C library version"
    local own imported
    imported=$(readelf --dyn-syms -W "$ECHOXLAT_BIN" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    # readelf, unlike nm, reads the objects of every processor.
    own=$(find "$ECHOXLAT_BUILD" -path '*/CMakeFiles/echoxlat.dir/*.o' -o -name 'libechoxlat_*.a' |
        xargs readelf -sW 2>/dev/null | awk '$7 == "UND" { print $8 }' | sort -u)
    for symbol in arc4random arc4random_buf arc4random_uniform getentropy; do
        if grep -qxF "$symbol" <<<"$imported"; then
            grep -qxF "$symbol" <<<"$own" ||
                fail "the program imports $symbol, which none of its own code calls (Depends: $depends)"
        fi
    done
}

check_deb() {
    local deb
    deb=$(make_deb)
    [ "$(basename "$deb")" = "echoxlat_${ECHOXLAT_VERSION}_$ECHOXLAT_DEB_ARCH.deb" ] ||
        fail "unexpected package name $(basename "$deb")"

    # The control fields a package manager and its user rely on.
    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = echoxlat ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$ECHOXLAT_VERSION" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = "$ECHOXLAT_DEB_ARCH" ] || fail "Architecture: $(field Architecture)"
    [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
    [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
    [ "$(field Description | wc -l)" -gt 2 ] || fail "no long description: $(field Description)"
    # Dependencies computed from the program's libraries, not written by hand:
    # none for a program with its libraries linked in.
    if file -b "$ECHOXLAT_BIN" | grep -q 'statically linked'; then
        [ -z "$(field Depends)" ] || fail "a static program with Depends: $(field Depends)"
    else
        check_depends "$deb" "$(field Depends)"
    fi

    local owners
    owners=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root"')
    [ -z "$owners" ] || fail "files not owned by root:
$owners"

    local root="$scratch/root"
    dpkg -x "$deb" "$root"
    expect_files "$root" usr/bin/echoxlat usr/share/doc/echoxlat/changelog.gz \
        usr/share/doc/echoxlat/copyright usr/share/man/man1/echoxlat.1.gz
    local man_gz="$root/usr/share/man/man1/echoxlat.1.gz"
    expect_reproducible_gzip "$man_gz"
    expect_reproducible_gzip "$root/usr/share/doc/echoxlat/changelog.gz"
    gzip -dc "$man_gz" | cmp - "$page" || fail "the packaged page differs"
    expect_clean_page "$man_gz"
    local copyright="$root/usr/share/doc/echoxlat/copyright" dynamic
    grep -qF "$(sed -n '/^Permission/{p;q}' "$ECHOXLAT_SOURCE/LICENSE")" "$copyright" ||
        fail "the copyright file lacks the licence"
    # GCC's start files are in every program, and libstdc++ too unless the
    # program loads it; the copyright file must say which.
    grep -qF 'GCC RUNTIME LIBRARY EXCEPTION' "$copyright" || fail "the copyright file lacks GCC's exception"
    dynamic=$(readelf -d "$ECHOXLAT_BIN")
    if grep -q 'NEEDED.*\[libstdc++' <<<"$dynamic"; then
        grep -qF "the GNU C++ library and the rest of the" "$copyright" ||
            fail "the copyright file does not say that libstdc++ is shared"
    else
        grep -qF "The GNU C++ library (libstdc++)," "$copyright" ||
            fail "the copyright file does not name libstdc++, which is linked in"
    fi
    file -b "$root/usr/bin/echoxlat" | grep -q ', stripped' || fail "the packaged program is not stripped"
    expect_same_conversion "$root/usr/bin/echoxlat"

    # dpkg itself installs it into an empty system root whose package
    # database knows only the packages it depends on, as they are here.
    local sys="$scratch/system"
    mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates"
    : >"$sys/var/lib/dpkg/status"
    # A cross build's package is for an architecture that this dpkg knows
    # as a foreign one; that root must know it too.
    [ "$ECHOXLAT_DEB_ARCH" = "$(dpkg --print-architecture)" ] ||
        echo "$ECHOXLAT_DEB_ARCH" >"$sys/var/lib/dpkg/arch"
    local dep name
    while IFS= read -r dep; do
        name=${dep%%[ (]*}
        # A library installed for another architecture too (libc6:i386 for
        # wine32) makes the bare name ambiguous; the package depends on the
        # one of its own architecture.
        dpkg-query -W "$name:$ECHOXLAT_DEB_ARCH" >/dev/null 2>&1 && name=$name:$ECHOXLAT_DEB_ARCH
        dpkg-query -s "$name" >>"$sys/var/lib/dpkg/status"
        echo >>"$sys/var/lib/dpkg/status"
        touch "$sys/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$name").list"
    done < <(field Depends | tr ',' '\n' | sed 's/^ *//; s/ *|.*//; /^$/d')
    local force=()
    [ "$(id -u)" -eq 0 ] || force=(--force-not-root)
    dpkg --root="$sys" --log=/dev/null "${force[@]}" -i "$deb" </dev/null >"$scratch/dpkg.log" 2>&1 ||
        fail "dpkg could not install the package: $(cat "$scratch/dpkg.log")"
    [ "$(dpkg-query --admindir="$sys/var/lib/dpkg" -W -f='${Status}' echoxlat)" = "install ok installed" ] ||
        fail "dpkg did not configure the package: $(cat "$scratch/dpkg.log")"
    [ -x "$sys/usr/bin/echoxlat" ] || fail "dpkg installed no program"
}

# lintian, as strict as it goes, finds no error and no warning, and nothing
# is hidden by an override.  The tags that are only information are shown.
check_lintian() {
    local deb report
    deb=$(make_deb)
    # As root, lintian says on standard error that it would rather not be.
    report=$(lintian --display-info --pedantic --show-overrides --fail-on none "$deb" \
        2>"$scratch/lintian.err") || fail "lintian could not check $deb: $(cat "$scratch/lintian.err")"
    ! grep -E '^[EWO]: ' <<<"$report" || fail "lintian has errors, warnings or overrides (above)"
    echo "lintian on $(basename "$deb"): ${report:-nothing at all}"
}

# hardening-check on the packaged program.  Two of its lines can say no for a
# program that has the hardening; each is let pass only when what makes it
# say so is shown from the build:
# - fortified C library calls: the compiler emits a checking call only where
#   it knows the size of the buffer but not the length, and the tool's own
#   manual calls the "no" of a program without such a call a false alarm.
#   The debug information must show that the C library's fortifying headers
#   were in use.
# - control-flow protection: the linker marks a program only when every
#   object in it is marked, and some C libraries (Debian 12's among them)
#   ship their start files unmarked.  Those files must lack the mark, and
#   every compile unit of the program must have been compiled with
#   -fcf-protection.  Newer versions look for 64-bit ARM's marks too, on
#   every program; each architecture is held to its own marks, the same way
#   (-mbranch-protection=standard on arm64), and armhf has none.
# The linker withholds a mark from the program when one object lacks it.
# Lets that pass only when the C library's start files are what lacks it
# and every compile unit of the program had the option that gives it.
# Reads the producers that check_hardening found.
expect_marks_withheld() {
    local mark=$1 option=$2 report=$3 start unmarked=()
    for start in Scrt1.o crti.o crtn.o; do
        start=$(realpath "$("$ECHOXLAT_CXX" -print-file-name="$start")")
        readelf -n "$start" 2>/dev/null | grep "$mark" >/dev/null || unmarked+=("$start")
    done
    [ ${#unmarked[@]} -gt 0 ] || fail "the start files have the mark $mark, the program has not:
$report"
    ! grep -v -- "$option" <<<"$producers" || fail "compile units of $ECHOXLAT_BIN without $option (above)"
    echo "$mark: every compile unit has $option; unmarked start files: ${unmarked[*]}"
}

check_hardening() {
    local deb root program report
    deb=$(make_deb)
    root="$scratch/root"
    dpkg -x "$deb" "$root"
    program="$root/usr/bin/echoxlat"
    # The debug information of the build describes the packaged program
    # only if the one is the other, stripped.
    "$ECHOXLAT_STRIP" -o "$scratch/stripped" "$ECHOXLAT_BIN"
    cmp -s "$scratch/stripped" "$program" || fail "the packaged program is not $ECHOXLAT_BIN, stripped"

    local skip=()
    report=$(hardening-check "$program" 2>&1 || true)
    if grep -q '^ Fortify Source functions: no, only unprotected functions found' <<<"$report"; then
        readelf --debug-dump=line "$ECHOXLAT_BIN" >"$scratch/lines" 2>/dev/null || true
        grep -qE '(string|strings)_fortified\.h|(stdio|wchar|fcntl|poll|socket|select)2\.h' \
            "$scratch/lines" ||
            fail "no fortified call, and no sign in the debug information (a build with -g, as
RelWithDebInfo is) that fortifying was on:
$report"
        skip+=(--nofortify)
    fi
    local producers
    producers=$(readelf --debug-dump=info "$ECHOXLAT_BIN" 2>/dev/null |
        sed -n 's/.*DW_AT_producer *: *\(([^)]*): \)\{0,1\}//p' | grep '^GNU C++' || true)
    [ -n "$producers" ] || fail "no debug information tells how $ECHOXLAT_BIN was compiled"
    if grep -q '^ Control flow integrity: no' <<<"$report"; then
        case $ECHOXLAT_DEB_ARCH in
        amd64 | i386) expect_marks_withheld "x86 feature: IBT, SHSTK" -fcf-protection "$report" ;;
        *) echo "control flow integrity: its marks are x86's, not for $ECHOXLAT_DEB_ARCH" ;;
        esac
        skip+=(--nocfprotection)
    fi
    # Only newer versions of hardening-check look for 64-bit ARM's marks.
    if [ "$ECHOXLAT_DEB_ARCH" = arm64 ] && ! grep -q '^ Branch Protection: yes' <<<"$report"; then
        expect_marks_withheld "AArch64 feature: BTI, PAC" -mbranch-protection=standard "$report"
    fi
    if grep -q '^ Branch Protection: no' <<<"$report"; then
        [ "$ECHOXLAT_DEB_ARCH" = arm64 ] ||
            echo "branch protection: its marks are 64-bit ARM's, not for $ECHOXLAT_DEB_ARCH"
        skip+=(--nobranchprotection)
    fi
    echo "$report"
    hardening-check "${skip[@]}" --quiet "$program" >/dev/null ||
        fail "hardening-check ${skip[*]} fails on the packaged program"
}

case $check in
install) check_install ;;
manual) check_manual ;;
deb) check_deb ;;
lintian) check_lintian ;;
hardening) check_hardening ;;
*) fail "unknown check $check" ;;
esac
