#!/usr/bin/env bash
# Installs every Debian package that Kestrel needs to build, run and test.
# Idempotent; run as root on a fresh machine. With --bench, also what
# bench/proxy/run.sh runs and compares against (not needed to build or test).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  iproute2 procps
  iptables nftables libnetfilter-queue-dev
  qt6-base-dev libgl-dev xvfb xauth fonts-dejavu-core
  poppler-utils
  curl chromium python3
)

if [ "${1:-}" = --bench ]; then
  packages+=(nginx privoxy wrk curl python3 linux-perf)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing ${missing[*]}; run as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
