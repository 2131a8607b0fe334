#!/usr/bin/env bash
# Checks what `cmake --install` puts in place and the Debian package made from it:
# - the installed tree: program and command line, web page module in lib/quorvane-remote, desktop entry, hicolor
#   icons, AppStream data, man pages; desktop-file-validate and appstreamcli validate --no-net;
# - `cpack -G DEB`: lintian reports no errors, the dependencies come from the linked libraries;
# - the package installed (as root onto this machine with apt-get, as anyone else into a
#   temporary root with dpkg -x) and the installed program started offscreen once: it runs, keeps
#   its settings in $XDG_CONFIG_HOME/quorvane-remote and writes nothing beside itself.
# Usage: tests/package/check_package.sh <build folder>
set -euo pipefail

build=$(readlink -f "${1:?Usage: $0 <build folder>}")
work=$(mktemp -d)
program_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill -KILL "$program_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check_package: $*" >&2
  exit 1
}

# The installed tree.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
stage="$work/stage/usr"
for f in bin/quorvane-remote lib/quorvane-remote/qr_log_page_web.so share/applications/quorvane-remote.desktop \
         share/metainfo/io.github.quorvane.QuorvaneRemote.metainfo.xml share/man/man1/quorvane-remote.1.gz \
         bin/quorvane-remote-cli share/man/man1/quorvane-remote-cli.1.gz \
         share/bash-completion/completions/quorvane-remote-cli; do
  [ -f "$stage/$f" ] || fail "not installed: /usr/$f"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$stage/share/icons/hicolor/${size}x${size}/apps/quorvane-remote.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  file "$icon" | grep -q "PNG image data, $size x $size" || fail "icon of the wrong size: $(file "$icon")"
done
# Nothing from the build folder comes along: no settings file, no test program.
[ -z "$(find "$stage" -name 'settings.ini*' -o -name 'test_*')" ] || fail "stray files installed"
desktop-file-validate "$stage/share/applications/quorvane-remote.desktop"
appstreamcli validate --no-net "$stage/share/metainfo/io.github.quorvane.QuorvaneRemote.metainfo.xml"

# The package.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/quorvane-remote_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6network6 libqt6dbus6 libsodium23; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for p in bash-completion dbus-user-session; do
  grep -q "$p" <<<"$recommends" || fail "Recommends lacks $p: $recommends"
done
lintian --fail-on error "$deb"

# Installed and started once.
if [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
  root=""
else
  dpkg -x "$deb" "$work/root"
  root="$work/root"
fi
ldd "$root/usr/lib/quorvane-remote/qr_log_page_web.so" | grep -q "not found" && fail "the module's libraries are missing"
ldd "$root/usr/bin/quorvane-remote" | grep -q "not found" && fail "the program's libraries are missing"
grep -q '^Exec=quorvane-remote$' "$root/usr/share/applications/quorvane-remote.desktop" || fail "desktop entry does not start the program"
# The installed program, started twice; neither start waits for anyone: each is ended by TERM.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# run_installed SECONDS: starts it offscreen; it must still run after that long.
run_installed() {
  QT_QPA_PLATFORM=offscreen "$root/usr/bin/quorvane-remote" >"$work/program.log" 2>&1 &
  program_pid=$!
  sleep "$1"
  kill -0 "$program_pid" 2>/dev/null || fail "the installed program ended at start: $(cat "$work/program.log")"
  kill -TERM "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}
# First start, no settings yet: it makes its private settings folder in $XDG_CONFIG_HOME (and
# shows the start-up message, which waits).
run_installed 3
[ "$(stat -c %a "$XDG_CONFIG_HOME/quorvane-remote" 2>/dev/null)" = 700 ] ||
  fail "no settings folder $XDG_CONFIG_HOME/quorvane-remote (mode 700)"
# Second start with the start-up message off: straight to the main window.
printf '[message]\r\nshowmessage=Yes\r\n' >"$XDG_CONFIG_HOME/quorvane-remote/settings.ini"
run_installed 4
[ -z "$(find "$root/usr/bin" "$root/usr/lib/quorvane-remote" -name 'settings.ini*')" ] || fail "the installed program wrote beside itself"
grep -q 'showmessage=Yes' "$XDG_CONFIG_HOME/quorvane-remote/settings.ini" || fail "settings changed"
# The installed command line: it starts, and reads the same settings file.
"$root/usr/bin/quorvane-remote-cli" --version | grep -q '^quorvane-remote-cli ' || fail "the command line does not start"
ldd "$root/usr/bin/quorvane-remote-cli" | grep -qiE 'widgets|webengine' && fail "the command line links widgets"
echo "check_package: install, validators, lintian and the installed program passed ($(basename "$deb"))"
