#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only the missing ones).
#   --with-browser   also the browser the browser tests drive (./test.sh passes it)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libpugixml-dev libjsoncpp-dev
  clang libclang-rt-14-dev clang-format
  util-linux procps iproute2 libnss3-tools strace
  dpkg-dev file lintian systemd
  openjdk-17-jdk-headless junit4
  curl shellcheck desktop-file-utils
)
[ "${1:-}" = "--with-browser" ] && packages+=(chromium)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
