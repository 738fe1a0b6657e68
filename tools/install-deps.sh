#!/usr/bin/env bash
# Installs every Debian package that building, testing and running need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates binutils locales clang-format
  # libraries
  qt6-base-dev qt6-svg-dev qt6-charts-dev qt6-positioning-dev libgl-dev qcoro-qt6-dev
  libcurl4-openssl-dev nlohmann-json3-dev libdouble-conversion-dev
  libsqlite3-dev sqlite3 libssl-dev openssl libmpv-dev
  fonts-inter fonts-dejavu-core
  # Qt's own texts in Portuguese, which the build puts into the program
  qt6-translations-l10n
  # position sources: GeoClue's, and the nmea plugin that replays a file for the lab
  libqt6positioning6-plugins
  # the window on a Wayland session without XWayland
  qt6-wayland
  # the tests set time zones
  tzdata
  # the network diagnostic pings the gateway with the system's utility
  iputils-ping
  # the updater asks the desktop for its handler of Debian packages; without a desktop
  # environment xdg-open tells a file's kind with file(1)
  xdg-utils file
  # tests, lab servers and benchmarks
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  clang libclang-rt-14-dev
  iproute2 nftables util-linux unbound nsd ldnsutils iperf3
  # the delay line of the bandwidth bench's long paths: an NFQUEUE holder in a router
  # namespace (this kernel queues through the iptables target, not nft's)
  libnetfilter-queue-dev iptables
  # a private bus daemon for the D-Bus tests
  dbus-daemon
  # the program in a real window on a virtual X server, pictures of its screen, and clicks
  xvfb xauth x11-apps imagemagick xdotool
  # the Debian package: its dependencies from the binaries, its checks, its desktop file's
  dpkg-dev lintian desktop-file-utils
  # Windows cross build of the plug-in, and a Windows host to load it
  mingw-w64 wine64
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_locale() {
  # Tests prove that numbers ignore a decimal-comma locale.
  locale -a 2>/dev/null | grep -qi '^pt_BR.utf-\?8$' && return 0
  as_root localedef -i pt_BR -f UTF-8 pt_BR.UTF-8 || echo "install-deps: could not make the pt_BR.UTF-8 locale"
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  ensure_locale
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
as_root apt-get update
as_root apt-get install -y --no-install-recommends "${packages[@]}"
# The lab starts its own resolver and name server inside test namespaces;
# the packaged services must not hold port 53 on the host.
for svc in unbound nsd; do
  as_root systemctl disable --now "$svc" >/dev/null 2>&1 || true
done
ensure_locale
