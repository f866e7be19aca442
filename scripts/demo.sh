#!/usr/bin/env bash
# The demonstration: sets up and builds the project (scripts/setup.sh, into build/), then runs
# the test browser on the default scenario. A page embeds the password box with a fresh
# server random, the user types a password, page script reads the encrypted value and the
# encrypted client random, the box is drawn to a PNG, and the page's server (with the
# DEMONSTRATION private key of the tests) recovers the password from what the page received.
#
# Usage: scripts/demo.sh [password]      (default password: Tr0ub4dor&3)
# The picture of the box goes to build/demo/npbrowser-demo-box.png.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "Setting up and building (scripts/setup.sh; the first run installs packages and takes a while)..."
scripts/setup.sh build

out=build/demo
mkdir -p "$out"
args=(--demo --out "$out")
if (($# > 0)); then
  args+=(--password "$1")
fi
exec build/host/npbrowser "${args[@]}"
