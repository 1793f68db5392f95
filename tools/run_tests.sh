#!/usr/bin/env bash
# Installs what is missing, builds everything (every target) and runs the
# whole test suite; then the Windows and 32-bit Linux builds under wine and
# qemu, the release packages (made, installed into a throw-away root, checked
# by lintian), the suite again under the sanitizers, and the fuzz targets (the corpus
# replayed, then CORV_FUZZ_SECONDS, default 60, of fuzzing each). Every build
# fails on a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/common.sh
started=$(date +%s)
corv_setup
export CORV_SETUP_DONE=1
corv_build_native
export CORV_NATIVE_BUILT=1
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash tools/run_cross_tests.sh
bash tools/package.sh
bash tools/test_package.sh
bash tools/run_sanitized_tests.sh
bash tools/run_fuzz.sh "${CORV_FUZZ_SECONDS:-60}"
echo "all tests passed in $(($(date +%s) - started)) s"
