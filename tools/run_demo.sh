#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and runs it on a generated
# frame with a known echo, as a host would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target corvellanite_plugin plugin_demo
./build/tools/plugin_demo ./build/Corvellanite.auf
