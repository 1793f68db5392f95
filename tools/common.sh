# Sourced by the test scripts, from the top of the source tree.
#
# tools/run_tests.sh installs what is missing and builds build/ once, then
# exports CORV_SETUP_DONE=1 and CORV_NATIVE_BUILT=1, so that the scripts it
# runs neither run tools/setup.sh again nor build build/ again.

corv_setup() {
    [ "${CORV_SETUP_DONE:-0}" = 1 ] || bash tools/setup.sh
}

# corv_configure <build folder> [<cmake argument>...]
# Every build of the scripts fails on a compiler or linker warning.
corv_configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCORV_WERROR=ON "$@" >/dev/null
}

# The native Release build in build/: the test suite's, and the reference
# frames' for the cross builds.
corv_build_native() {
    [ "${CORV_NATIVE_BUILT:-0}" = 1 ] && return 0
    corv_configure build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j"$(nproc)"
}
