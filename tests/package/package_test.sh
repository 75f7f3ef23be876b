#!/usr/bin/env bash
# The Debian package made from a build tree, as a user gets it: installed with dpkg (unpacked into a
# temporary root instead when vantrel is installed here already or dpkg may not install now), its
# programs run, its desktop file, manual pages, completion and polkit action checked, and removed
# again. Needs root: anyone else gets exit code 77 (skipped).
#   package_test.sh BUILD_DIR NTFS_FIXTURE VERSION
set -euo pipefail
build=$1 fixture=$2 version=$3

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing a package needs root"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-package-test-XXXXXX")
we_installed=""
cleanup() {
  if [ -n "$we_installed" ] && dpkg-query -W vantrel >/dev/null 2>&1; then
    dpkg --purge vantrel >"$work/purge.log" 2>&1 || { echo "FAILED to remove the package:"; cat "$work/purge.log"; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fail() {
  echo "FAILED: $*"
  exit 1
}

# CPack installs the build tree's install rules into its own folder and builds the package there.
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack"
}
deb=$(ls "$work"/cpack/vantrel_"$version"_*.deb)
echo "Package: $deb"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt6widgets6 libqt6svg6 libtsk; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
# The programs carry no other program; the reader child is installed for them to find.
dpkg-deb -c "$deb" | grep ' \./usr/lib/vantrel/vantrel-reader$' >/dev/null || fail "the package does not install the reader"

root=/
if dpkg-query -W -f='${Status}' vantrel 2>/dev/null | grep -q 'ok installed'; then
  echo "vantrel is installed here already: unpacking into a temporary root instead"
  root=$work/root
else
  we_installed=1
  if ! dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"
    echo "dpkg could not install the package: running it from a temporary root instead"
    root=$work/root
  fi
fi
# The files are checked as the package holds them (a machine may keep dpkg from installing manual
# pages or documents); the programs run from where dpkg put them.
dpkg -x "$deb" "$work/root"
usr=$work/root/usr
bin=${root%/}/usr/bin
if [ "$root" = / ]; then
  dpkg -L vantrel | grep -qx /usr/bin/vantrel-cli || fail "dpkg does not list /usr/bin/vantrel-cli"
fi

# The installed programs: the version, and a scan of the NTFS fixture that keeps its log in the
# state folder an installed program uses.
[ "$("$bin/vantrel-cli" --version)" = "vantrel-cli $version" ] || fail "vantrel-cli --version"
QT_QPA_PLATFORM=offscreen "$bin/vantrel" --version | grep -qx "vantrel $version" || fail "vantrel --version"
env -u XDG_RUNTIME_DIR TMPDIR="$work" XDG_STATE_HOME="$work/state" \
  "$bin/vantrel-cli" scan --format csv "$fixture" >"$work/scan.csv" 2>"$work/scan.err" || {
  cat "$work/scan.err"
  fail "scan of $fixture"
}
grep -q 'Projects/Old/spec/notes.txt' "$work/scan.csv" || fail "the scan did not list Projects/Old/spec/notes.txt"
# The reader child is found from the installed program: a recovery reads through it.
env -u XDG_RUNTIME_DIR TMPDIR="$work" XDG_STATE_HOME="$work/state" \
  "$bin/vantrel-cli" recover --out "$work/out" "$fixture" >"$work/recover.out" 2>&1 || {
  cat "$work/recover.out"
  fail "recovery from $fixture"
}
grep -q 'failed: 0' "$work/recover.out" || fail "the recovery failed files: $(tail -3 "$work/recover.out")"
if [ "$root" = / ]; then
  [ -s "$work/state/vantrel/Undelra_fastscan_debug.log" ] || fail "no debug log in \$XDG_STATE_HOME/vantrel"
  [ "$(stat -c %a "$work/state/vantrel")" = 700 ] || fail "the state folder is not private"
  [ "$(stat -c %a "$work/state/vantrel/Undelra_fastscan_debug.log")" = 600 ] || fail "the debug log is not private"
else
  # Unpacked into a folder of ours, the program keeps its log beside itself, like a build tree.
  [ -s "$bin/Undelra_fastscan_debug.log" ] || fail "no debug log beside the unpacked program"
fi

desktop-file-validate "$usr/share/applications/vantrel.desktop" || fail "desktop-file-validate"
for page in vantrel-cli vantrel; do
  MANPAGER=cat MANWIDTH=100 man -l "$usr/share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" ||
    fail "man -l $page.1.gz"
  [ ! -s "$work/$page.err" ] || { cat "$work/$page.err"; fail "man -l $page.1.gz warns"; }
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES "EXIT STATUS" FILES; do
    grep -q "^$section\|^COMMANDS AND $section" "$work/$page.txt" || fail "$page(1) has no $section section"
  done
done
grep -q -- '--select GLOB' "$work/vantrel-cli.txt" || fail "vantrel-cli(1) does not list --select"
grep -q -- '--source SOURCE' "$work/vantrel.txt" || fail "vantrel(1) does not list --source"
bash -n "$usr/share/bash-completion/completions/vantrel-cli" || fail "the bash completion does not parse"
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/vantrel</annotate>' \
  "$usr/share/polkit-1/actions/org.vantrel.recovery.policy" || fail "the polkit action does not name /usr/bin/vantrel"
for icon in scalable/apps/vantrel.svg 48x48/apps/vantrel.png 256x256/apps/vantrel.png; do
  [ -s "$usr/share/icons/hicolor/$icon" ] || fail "icon $icon missing"
done
head -1 "$usr/share/doc/vantrel/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
appstreamcli validate --no-net "$usr/share/metainfo/org.vantrel.recovery.metainfo.xml" >"$work/appstream.log" 2>&1 || {
  cat "$work/appstream.log"
  fail "appstreamcli validate"
}
# The window opens no image given on its command line by file type, so it claims none.
! grep -q '^MimeType=' "$usr/share/applications/vantrel.desktop" || fail "the desktop file claims MIME types"
grep -qx 'check=false' "$work/root/etc/xdg/vantrel/vantrel.conf" || fail "the package does not turn the update check off"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/xdg/vantrel/vantrel.conf "$work/control/conffiles" || fail "the settings file is no conffile"

if [ -n "$we_installed" ]; then
  dpkg --purge vantrel >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
  we_installed=""
  [ ! -e /usr/bin/vantrel-cli ] && [ ! -e /usr/share/man/man1/vantrel-cli.1.gz ] || fail "files left after removal"
fi
echo "OK"
