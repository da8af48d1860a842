#!/usr/bin/env bash
# Installs what a fresh machine lacks (Debian packages only) and configures the builds.
set -euo pipefail
need=()
for pkg in g++ clang cmake make libgtest-dev libgmock-dev libbenchmark-dev \
           python3-dev python3-numpy python3-pytest; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
