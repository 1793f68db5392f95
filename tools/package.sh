#!/usr/bin/env bash
# Makes the release artifacts in dist/, the same bytes from the same commit:
#
#   Corvellanite-VERSION-win32.zip   the 32-bit plug-in, the readmes, LICENSE,
#   Corvellanite-VERSION-win64.zip   CHANGELOG and SHA256SUMS (of the others)
#   corvellanite_DEBVERSION-1_ARCH.deb   the Linux host and plug-in (CPack)
#   SHA256SUMS                       of the three
#
# Everything is dated SOURCE_DATE_EPOCH (by default the commit's date), zip
# entries are sorted and carry no extra fields, the compilers map the source
# folder to "." so that no build path reaches a binary, and the Windows linker
# writes no time stamp. Build folders: build-package/{linux,win32,win64}.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/common.sh
corv_setup

top=$PWD
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022
version=$(cmake -DPRINT=FILE -P cmake/Version.cmake)
builds=build-package
dist=dist
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
prefix_map="-ffile-prefix-map=$top/=./"

build() {
    local dir=$1 target=$2
    shift 2
    corv_configure "$dir" -DCMAKE_BUILD_TYPE=Release -DCORV_BUILD_TESTS=OFF "$@"
    cmake --build "$dir" -j"$jobs" --target "$target" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
}

# Debian's hardening for the programs it ships; none of it changes arithmetic.
harden_c="-fstack-protector-strong -D_FORTIFY_SOURCE=2"
harden_ld="-Wl,-z,relro -Wl,-z,now"
echo "== Linux: $builds/linux"
command -v help2man >/dev/null || { echo "help2man is missing: run tools/setup.sh"; exit 1; }
build $builds/linux all -DCORV_PACKAGE=ON \
    -DCMAKE_C_FLAGS="$prefix_map $harden_c" -DCMAKE_CXX_FLAGS="$prefix_map $harden_c" \
    -DCMAKE_EXE_LINKER_FLAGS="$harden_ld" -DCMAKE_MODULE_LINKER_FLAGS="$harden_ld"
for arch in win32 win64; do
    echo "== Windows: $builds/$arch"
    case $arch in
        win32) toolchain=cmake/i686-w64-mingw32.cmake ;;
        win64) toolchain=cmake/x86_64-w64-mingw32.cmake ;;
    esac
    build $builds/$arch corvellanite_plugin -DCMAKE_TOOLCHAIN_FILE=$toolchain \
        -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map"
done

rm -rf "$dist"
mkdir -p "$dist"

# A text file as Windows' editors read it: CRLF line ends, and a byte-order
# mark where it is not plain ASCII (Notepad would take UTF-8 for the ANSI code page).
windows_text() {
    local from=$1 to=$2
    if LC_ALL=C grep -q '[^[:print:][:space:]]' "$from"; then printf '\357\273\277' >"$to"; else : >"$to"; fi
    sed 's/$/\r/' "$from" >>"$to"
}

# Sorted entries, fixed times and modes, no extra fields: the same bytes each time.
reproducible_zip() {
    local zip=$1 dir=$2
    chmod 644 "$dir"/*
    touch -d "@$SOURCE_DATE_EPOCH" "$dir"/*
    (cd "$dir" && ls | LC_ALL=C sort | zip -X -D -q -9 -@ "$top/$zip")
}

for arch in win32 win64; do
    stage=$builds/zip-$arch
    rm -rf "$stage" && mkdir -p "$stage"
    cp $builds/$arch/Corvellanite.auf "$stage/"
    windows_text $builds/linux/package/readme-ja.txt "$stage/readme-ja.txt"
    windows_text $builds/linux/package/readme-en.txt "$stage/readme-en.txt"
    windows_text LICENSE "$stage/LICENSE"
    windows_text CHANGELOG "$stage/CHANGELOG"
    (cd "$stage" && sha256sum Corvellanite.auf CHANGELOG LICENSE readme-en.txt readme-ja.txt >SHA256SUMS)
    reproducible_zip "$dist/Corvellanite-$version-$arch.zip" "$stage"
done

echo "== Debian package"
rm -rf $builds/linux/cpack
(cd $builds/linux && cpack -G DEB -B "$top/$builds/linux/cpack" >cpack.log 2>&1) || { cat $builds/linux/cpack.log; exit 1; }
cp $builds/linux/cpack/*.deb "$dist/"

(cd "$dist" && sha256sum -- * >SHA256SUMS)
ls -l "$dist"
