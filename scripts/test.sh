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
# A host developer's view: install into a staging prefix, then build the Qt example with
# find_package(Zelvo) and the C example with pkg-config, and run the C one.
stage="$(cd "$build" && pwd)/stage"
rm -rf "$stage" "$build/examples"
cmake --install "$build" --prefix "$stage" >/dev/null
sanitize="-fsanitize=address,undefined"
cmake -S examples/minimal-host -B "$build/examples/minimal-host" -DCMAKE_PREFIX_PATH="$stage" \
    -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build/examples/minimal-host" -j"$jobs" >/dev/null
mkdir -p "$build/examples/stamp-c"
# shellcheck disable=SC2046
cc $sanitize examples/stamp-c/stamp.c -o "$build/examples/stamp-c/stamp" -Wl,-rpath,"$stage/lib" \
    $(PKG_CONFIG_PATH="$stage/lib/pkgconfig" pkg-config --cflags --libs zelvsys)
ZELVO_WINDIR="$build/examples/stamp-c" "$build/examples/stamp-c/stamp" example.ini
echo "test.sh: examples built against the package installed in $stage"
# The end-to-end tests run this build of the minimal host headless with ZELVO_ANSWERS.
export ZELVO_MINIMAL_HOST="$(cd "$build" && pwd)/examples/minimal-host/minimal-host"

cd "$build"
ctest --output-on-failure -j"$jobs"
