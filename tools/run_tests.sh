#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite;
# then the suite again under the sanitizers, and the fuzz targets (the corpus
# replayed, then CORV_FUZZ_SECONDS, default 60, of fuzzing each).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash tools/run_sanitized_tests.sh
bash tools/run_fuzz.sh "${CORV_FUZZ_SECONDS:-60}"
