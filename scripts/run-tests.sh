#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole suite twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build. ctest's summary of the second run comes last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

"$root/scripts/build.sh" "$root/build-asan" -DKES_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs")
