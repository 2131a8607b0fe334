#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libgl-dev
  libsodium-dev qcoro-qt6-dev libxcb1-dev libfontconfig-dev
  # the queue file: Qt SQL's SQLite driver
  libqt6sql6-sqlite
  fonts-liberation fonts-dejavu-core
)
for option in "$@"; do
  case "$option" in
    --tests)
      packages+=(python3-pyftpdlib vsftpd poppler-utils curl clang libclang-rt-14-dev)
      # The tests' vsftpd runs in namespaces of its own (unshare, mount) and lets its account in through
      # pam_permit.
      packages+=(util-linux mount libpam-modules)
      # tests/desktop: a private session bus for the recorders of the desktop's interfaces.
      packages+=(dbus-daemon)
      ;;
    # bench/startup/measure_startup.sh: an X server, a window finder and FileZilla to compare with;
    # bench/tree_transfer and bench/cli: lftp to compare with (bench/cli also curl, of --tests).
    # bench/cli/all_consoles.sh: GNU time for the peak memory, bc for its figures.
    # bench/tree_transfer/with_accessibility.sh: an AT-SPI accessibility bus on a session bus.
    --bench) packages+=(xvfb xdotool filezilla lftp time bc dbus-daemon at-spi2-core) ;;
    # tests/package/check_package.sh: the package's dependencies (dpkg-shlibdeps), the validators
    # of the desktop entry and the AppStream data, lintian.
    --package) packages+=(dpkg-dev file desktop-file-utils appstream lintian) ;;
    *) echo "Usage: $0 [--tests] [--bench] [--package]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
