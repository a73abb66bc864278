#!/usr/bin/env bash
# Sets up, builds and runs the main job on a simulated card.
# Until the acquisition plug-in exists, the main job is tools/qubdemo: it opens
# a simulated series-5 card (QORSIM below), streams from its test-ramp port
# into a host ring and checks every sample it reads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target qubdemo
QORSIM="${QORSIM:-0:QUB5}" exec build/tools/qubdemo "$@"
