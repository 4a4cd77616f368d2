#!/usr/bin/env bash
# The mascot idle on the desktop: her frames and the program's CPU time, with
# battery_saver off and on (scripts/bench.d/mascot.mjs). Takes --bin DIR
# --out DIR; writes DIR/mascot.md.
set -euo pipefail
exec node "$(dirname "$0")/mascot.mjs" "$@"
