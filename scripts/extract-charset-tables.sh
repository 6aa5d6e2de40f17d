#!/usr/bin/env bash
# Extracts the character-set tables from the Firebird engine at hand (embedded) into
# interbase/charset_tables_data.cpp: scripts/extract-charset-tables.sh [BUILD_DIR]
# The test EngineCharsetTables (build/tests/interbase_tests) checks them against the engine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
cmake -S "$root" -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target extract_charset_tables -j"$(nproc)"
"$dir/tests/extract_charset_tables" "$root/interbase/charset_tables_data.cpp"
