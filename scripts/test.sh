#!/usr/bin/env bash
# Builds Zelvo with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test through
# CTest; the run ends with CTest's summary, and the exit status is non-zero when anything failed.
# Build directory: $ZELVO_TEST_BUILD_DIR (default build/); parallel jobs: $ZELVO_JOBS (default nproc).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/deps.sh

build="${ZELVO_TEST_BUILD_DIR:-build}"
jobs="${ZELVO_JOBS:-$(nproc)}"

cmake -S . -B "$build" -DZELVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j"$jobs"

# --- hook: start CUPS with the PDF queue for the printing tests (before ctest) ---
cups_dir="$(cd "$build" && pwd)/cups"
start_cups="$PWD/scripts/start-cups.sh"
if cups_env=$("$start_cups" "$cups_dir"); then
    export ZELVO_CUPS_SERVER="${cups_env#CUPS_SERVER=}"
    trap '"$start_cups" --stop "$cups_dir"' EXIT
else
    echo "test.sh: no CUPS queue for the printing tests; they will say why they skip" >&2
fi

# --- hook: the fuzz run ---
ZELVO_FUZZ_BUILD_DIR="$build/fuzz" ./scripts/fuzz.sh

# --- hook: build examples/ against an installed package ---

cd "$build"
ctest --output-on-failure -j"$jobs"
