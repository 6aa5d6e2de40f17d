#!/usr/bin/env bash
# Installs what is needed, builds, and runs the command-line host against the driver library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
"$root/build/host/dbxhost" "$@"
