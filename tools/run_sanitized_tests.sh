#!/usr/bin/env bash
# Builds the core, the plug-in, the tools and the tests with clang under
# AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer, and
# runs the whole test suite there. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/common.sh
corv_setup
build=${CORV_SANITIZE_BUILD:-build-sanitize}
corv_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORV_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
