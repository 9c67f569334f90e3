#!/usr/bin/env bash
# Fuzzes the registration service's call decoding (login line, telnet skip, frames) with
# libFuzzer: builds the target with clang in its own directory and runs it for a bounded time.
# Seconds: $ZELVO_FUZZ_SECONDS (default 30); build directory: $ZELVO_FUZZ_BUILD_DIR (default
# build-fuzz/). The saved inputs in tests/fuzz/corpus are read, never written; a crash leaves its
# input in the build directory and makes the exit status non-zero.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds="${ZELVO_FUZZ_SECONDS:-30}"
build="${ZELVO_FUZZ_BUILD_DIR:-build-fuzz}"
cxx="${ZELVO_FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null; then
    echo "fuzz.sh: $cxx not found; install clang and libclang-rt-14-dev (scripts/packages.txt)" >&2
    exit 1
fi

mkdir -p "$build/corpus" "$build/crashes"
"$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I. -o "$build/fuzz_service_call" \
    tests/fuzz/service_call_fuzz.cpp tools/zelvo-service/call.cpp \
    services/protocol/crc32.cpp services/protocol/packing.cpp services/protocol/cipher.cpp

echo "fuzz.sh: fuzzing the service's call decoding for ${seconds}s"
"$build/fuzz_service_call" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/crashes/" -print_final_stats=1 \
    "$build/corpus" tests/fuzz/corpus
