#!/usr/bin/env bash
# Installs what is missing, builds everything (every target) and runs the
# whole test suite; then the suite again under the sanitizers, the fuzz
# targets (the corpus replayed, then CORV_FUZZ_SECONDS, default 60, of fuzzing
# each), and the Windows and 32-bit Linux builds under wine and qemu.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# The Windows builds and the 32-bit Linux build, under wine64 and qemu.
bash tools/run_cross_tests.sh
bash tools/run_sanitized_tests.sh
bash tools/run_fuzz.sh "${CORV_FUZZ_SECONDS:-60}"
