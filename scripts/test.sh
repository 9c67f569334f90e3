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
    ZELVO_CUPS_SERVER=$(printf '%s\n' "$cups_env" | sed -n 's/^CUPS_SERVER=//p')
    ZELVO_CUPS_PDF_DIR=$(printf '%s\n' "$cups_env" | sed -n 's/^CUPS_PDF_DIR=//p')
    export ZELVO_CUPS_SERVER ZELVO_CUPS_PDF_DIR
    trap '"$start_cups" --stop "$cups_dir"' EXIT
else
    # The printing tests try once more on their own and skip with the reason given above.
    echo "test.sh: no CUPS queue for the printing tests; they will say why they skip" >&2
fi

# --- hook: the fuzz run ---
ZELVO_FUZZ_BUILD_DIR="$build/fuzz" ./scripts/fuzz.sh

# --- hook: build examples/ against an installed package ---
# A host developer's view: install into a staging prefix, then build the Qt example with
# find_package(Zelvo COMPONENTS zelvdlg qt), the C examples with find_package in projects that
# know only C, and the stamp example with pkg-config, and run the C ones. card-3d finds the 3-D
# controls plug-in beside the installed card library, with no LD_LIBRARY_PATH.
stage="$(cd "$build" && pwd)/stage"
rm -rf "$stage" "$build/examples"
cmake --install "$build" --prefix "$stage" >/dev/null
libdir="$stage/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
sanitize="-fsanitize=address,undefined"
cmake -S examples/minimal-host -B "$build/examples/minimal-host" -DCMAKE_PREFIX_PATH="$stage" \
    -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build/examples/minimal-host" -j"$jobs" >/dev/null
for example in stamp-c card-c; do
    cmake -S examples/$example -B "$build/examples/$example" -DCMAKE_PREFIX_PATH="$stage" \
        -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
    cmake --build "$build/examples/$example" >/dev/null
done
ZELVO_WINDIR="$build/examples/stamp-c" "$build/examples/stamp-c/stamp" example.ini
ASAN_OPTIONS=detect_leaks=0 "$build/examples/card-c/card-3d"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc $sanitize examples/stamp-c/stamp.c -o "$build/examples/stamp-c/stamp-pc" \
    $(pkg-config --cflags --libs zelvsys) -Wl,-rpath,"$(pkg-config --variable=libdir zelvsys)"
unset PKG_CONFIG_PATH
ZELVO_WINDIR="$build/examples/stamp-c" "$build/examples/stamp-c/stamp-pc" example-pc.ini
echo "test.sh: examples built against the package installed in $stage"
# The end-to-end tests run this build of the minimal host headless with ZELVO_ANSWERS.
export ZELVO_MINIMAL_HOST="$(cd "$build" && pwd)/examples/minimal-host/minimal-host"

# --- hook: the example edition and the Debian packages (a build without sanitizers) ---
./scripts/packages.sh "$build/packages" "$jobs"

cd "$build"
ctest --output-on-failure -j"$jobs"
