#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev clang-format
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qttest qml6-module-qtquick-templates
  libssl-dev openssl nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libx11-xcb-dev libxi-dev libxtst-dev libxfixes-dev libxrandr-dev libxkbcommon-dev
  libxkbcommon-x11-dev libxcb-xkb-dev libxcb-xinput-dev libxcb-xtest0-dev libwayland-dev
  wayland-protocols
  libavahi-client-dev libsecret-1-dev libglib2.0-dev libdbus-1-dev
  # services and tools the tests start
  xvfb xauth x11-xserver-utils x11-xkb-utils x11-utils xinput xdotool wmctrl xclip trayer openbox i3lock
  dbus dbus-x11 avahi-daemon avahi-utils gnome-keyring libsecret-tools iproute2 procps psmisc
  xdg-utils python3 python3-dbus python3-gi fonts-dejavu-core fonts-inter sway wayland-utils
  wl-clipboard mutter pipewire
  # packaging and its checks
  dpkg-dev fakeroot file lintian appstream desktop-file-utils man-db bash-completion zsh fish
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  # Keep package scripts from starting avahi-daemon on this machine's own network while
  # installing; the tests run it only inside network namespaces of their own.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    # Removed again however the install ends.
    trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
