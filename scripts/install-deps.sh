#!/usr/bin/env bash
# Installs the Debian packages the project needs (idempotent, non-interactive).
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ clang pkg-config
  libgtest-dev libgmock-dev googletest
  zlib1g-dev libicu-dev uuid-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server firebird3.0-examples
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
