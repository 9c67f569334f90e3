#!/usr/bin/env bash
# The main job: installs what is missing, builds Zelvo (no sanitizers) in build-demo/, and runs
# the demo host with the card, the registration service and the modem.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/deps.sh

build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_SANITIZE=OFF -DZELVO_BUILD_TESTS=OFF
cmake --build "$build" -j"${ZELVO_JOBS:-$(nproc)}"

exec "$build/tools/zelvo-host/zelvo-host" --demo "$@"
