#!/usr/bin/env bash
# Builds the plug-in for Windows (32-bit, the shipped artifact, and 64-bit)
# and for 32-bit Linux, and tests every build as far as this machine runs it:
#
# - Windows 32-bit: export and import tables, no SSE outside the 4-wide code.
# - Windows 64-bit: the same tables; under wine64 the exception guard and the
#   frame hosts, whose output frames must equal the native Linux build's.
# - Linux 32-bit: the whole test suite under qemu, on a Pentium II (no SSE:
#   level 0, the x87 path), on a Pentium III (level 2, 4-wide) and on a
#   Haswell (level 2 with the 8-wide AVX2 bodies), and the frame hosts on
#   each, again equal to the native build's frames.
#
# The checks of the plug-in's binary are tests of each build's CTest. The
# native build in build/ gives the reference frames; it is built here unless
# tools/run_tests.sh has built it. Run tools/setup.sh first on a fresh machine
# (tools/run_tests.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/common.sh
jobs=$(nproc)
started=$(date +%s)

# Debian's wine64 keeps its programs in /usr/lib/wine, off the PATH.
find_wine() { command -v "$1" || find /usr/lib/wine -name "$1" -type f -print -quit; }
wine=$(find_wine wine64)
wineserver=$(find_wine wineserver)
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
    echo "wine64 or wineserver not found: run tools/setup.sh"
    exit 1
fi

step() { printf '\n== %s\n' "$*"; }

# Equal frame folders: the same files, each the same bytes.
same_frames() {
    local expected=$1 actual=$2
    diff -r -q "$expected" "$actual" >/dev/null || {
        echo "frames differ: $actual against $expected"
        diff -r -q "$expected" "$actual" || true
        exit 1
    }
    echo "equal: $actual = $expected ($(ls "$actual" | wc -l) files)"
}

# Every target, the log shown only when the build fails.
configure_and_build() {
    local dir=$1
    shift
    corv_configure "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
    cmake --build "$dir" -j"$jobs" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
}

# The checks of the plug-in's binary, which need no emulator.
ctest_checks() {
    local log=$1/ctest-checks.log
    ctest --test-dir "$1" --output-on-failure --no-tests=error -R '^Plugin' >"$log" 2>&1 || { cat "$log"; exit 1; }
    grep -E 'Test +#|tests passed' "$log"
}

step "native build and its reference frames"
corv_build_native
reference=build/frames
rm -rf "$reference" && mkdir -p "$reference"
./build/hosttest/corvellanite_frame_host build/Corvellanite.auf "$reference/plugin" >/dev/null
./build/hosttest/corvellanite_frame_host_linked 0 "$reference/level0" >/dev/null
./build/hosttest/corvellanite_frame_host_linked 2 "$reference/level2" >/dev/null
# The plug-in picks level 2 here, and the two levels must be told apart.
same_frames "$reference/level2" "$reference/plugin"
if diff -r -q "$reference/level0" "$reference/level2" >/dev/null; then
    echo "level 0 and level 2 frames are identical: the comparison could not tell the paths apart"
    exit 1
fi

step "Windows 32-bit: build-win32/Corvellanite.auf"
configure_and_build build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DCORV_BUILD_TESTS=OFF
ctest_checks build-win32
echo "size of build-win32/Corvellanite.auf: $(stat -c %s build-win32/Corvellanite.auf) bytes"

step "Windows 64-bit: build-win64/Corvellanite.auf"
configure_and_build build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DCORV_BUILD_TESTS=OFF
ctest_checks build-win64

step "Windows 64-bit under wine64"
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
finish_wine() {
    # Let this prefix's server go (it leaves a few seconds after its last
    # program), then drop the prefix.
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap finish_wine EXIT
# The first start creates the prefix, which takes a while.
timeout 900 "$wine" wineboot --init >build-win64/wineboot.log 2>&1 || { cat build-win64/wineboot.log; exit 1; }
timeout 600 "$wine" build-win64/hosttest/corvellanite_guard_check.exe
frames=build-win64/frames
rm -rf "$frames" && mkdir -p "$frames"
timeout 600 "$wine" build-win64/hosttest/corvellanite_frame_host.exe build-win64/Corvellanite.auf "$frames/plugin" >/dev/null
for level in 0 2; do
    timeout 600 "$wine" build-win64/hosttest/corvellanite_frame_host_linked.exe $level "$frames/level$level" >/dev/null
done
same_frames "$reference/level2" "$frames/plugin"
same_frames "$reference/level0" "$frames/level0"
same_frames "$reference/level2" "$frames/level2"
finish_wine
trap - EXIT

step "Linux 32-bit: build-linux32"
# GoogleTest for i686, from the sources Debian ships in libgtest-dev.
gtest=build-linux32-gtest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$gtest/install" >/dev/null
    cmake --build "$gtest/build" -j"$jobs" >/dev/null
    cmake --install "$gtest/build" >/dev/null
fi
configure_and_build build-linux32 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCORV_BUILD_CLI=OFF \
    -DGTest_DIR="$PWD/$gtest/install/lib/cmake/GTest"

qemu=cmake/qemu-i386.sh
frames=build-linux32/frames
rm -rf "$frames" && mkdir -p "$frames"
for run in pentium2:0:1 pentium3:2:4 Haswell:2:8; do
    cpu=${run%%:*}
    level=${run#*:}
    width=${level#*:}
    level=${level%:*}
    export CORV_QEMU_CPU=$cpu CORV_EXPECT_LEVEL=$level CORV_EXPECT_WIDTH=$width
    step "Linux 32-bit under qemu-i386 -cpu $cpu: the level rule must pick $level"
    log=build-linux32/ctest-$cpu.log
    ctest --test-dir build-linux32 --output-on-failure -j"$jobs" >"$log" 2>&1 || { cat "$log"; exit 1; }
    grep 'tests passed' "$log"
    skipped=$(grep -c '(Skipped)' "$log" || true)
    echo "$skipped tests skipped on $cpu"
    if [ "$width" = 8 ]; then
        # qemu emulates no AVX-512: the 16-wide bodies alone are left out.
        grep '(Skipped)' "$log" | grep -v -e SixteenWide -e Avx512 && {
            echo "tests were skipped on a processor with AVX2:"; exit 1
        }
    fi
    if [ "$width" = 4 ]; then
        # A Pentium III has SSE but not SSE2: the double-lane bodies of the
        # plain forms (PlainSse2, PlainAvx2, ExactRows), the SSE2 stream
        # lines and the SSE2 echo rows do not run there either.
        grep '(Skipped)' "$log" | grep -v -e SixteenWide -e EightWide -e PlainSse2 -e PlainAvx -e ExactRows \
            -e 'AreThePlainLine/Sse2' -e FourWideSse2 && {
            echo "only 8-wide and double-lane tests may be skipped without AVX2 and SSE2"; exit 1
        }
    fi
    if [ "$level" = 0 ]; then
        grep '(Skipped)' "$log" | grep -v -e FourWide -e EightWide -e SixteenWide -e MiddleOfARowOfThousandsDependsOnTheForm \
            -e PlainSse2 -e PlainAvx -e ExactRows -e 'AreThePlainLine/Sse2' && {
            echo "only 4-wide, 8-wide and double-lane tests may be skipped without SSE"; exit 1
        }
    fi

    # ctest gives every test a process of its own; the plug-in's suites once
    # more in one process each, as a host runs the plug-in, so that a test
    # that leaves the thread's state changed (the x87 control word after a
    # contained fault) fails the ones after it.
    for suite in build-linux32/tests/corvellanite_tests build-linux32/tests/corvellanite_plugin_tests; do
        "$qemu" "$suite" --gtest_brief=1 >"$log.one" 2>&1 || { cat "$log.one"; echo "$suite failed in one process on $cpu"; exit 1; }
    done
    echo "the plug-in's suites pass in one process each on $cpu"

    "$qemu" build-linux32/hosttest/corvellanite_frame_host build-linux32/Corvellanite.auf "$frames/$cpu-plugin" >/dev/null
    same_frames "$reference/level$level" "$frames/$cpu-plugin"
    "$qemu" build-linux32/hosttest/corvellanite_frame_host_linked 0 "$frames/$cpu-level0" >/dev/null
    same_frames "$reference/level0" "$frames/$cpu-level0"
    if [ "$level" = 2 ]; then
        # At level 2 the linked host runs the widest bodies this processor has.
        "$qemu" build-linux32/hosttest/corvellanite_frame_host_linked 2 "$frames/$cpu-level2" >/dev/null
        same_frames "$reference/level2" "$frames/$cpu-level2"
    fi
done

step "all cross-build tests passed in $(($(date +%s) - started)) s"
