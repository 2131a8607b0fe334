#!/usr/bin/env bash
# Runs a benchmark of the window as a screen reader's user runs the program: on a session bus of
# its own with an AT-SPI accessibility bus on it, Qt's accessibility switched on
# (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) and an X server (Xvfb), so that every change of the window
# is told to the accessibility bus.
# Usage: bench/tree_transfer/with_accessibility.sh COMMAND [ARGUMENTS...]
#   bench/tree_transfer/with_accessibility.sh build-test/bench/tree_transfer/tree_transfer_window \
#       --compare --server fake --maxtransfers 1
# Goal there: ours <= 1.1 x lftp. Needs dbus-daemon, at-spi2-core and xvfb (scripts/setup.sh --bench).
set -euo pipefail
if [ $# -lt 1 ]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
launcher=/usr/libexec/at-spi-bus-launcher
for tool in dbus-run-session dbus-send xvfb-run "$launcher"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh --bench)" >&2; exit 2; }
done
if [ "${QR_A11Y_SESSION:-}" != 1 ]; then
  export QR_A11Y_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

"$launcher" --launch-immediately &
bus=$!
trap 'kill "$bus" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
       string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; then
    break
  fi
  sleep 0.1
done
echo "accessibility bus up (org.a11y.Bus); QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the X server $DISPLAY"
unset QT_QPA_PLATFORM
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
