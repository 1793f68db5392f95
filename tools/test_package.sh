#!/usr/bin/env bash
# Checks what tools/package.sh left in dist/:
#
# - each Windows zip: its listing, its SHA256SUMS, the plug-in (the right PE
#   format, the build's own bytes, the information string unchanged), the
#   text files as Windows reads them, the licence in every one;
# - the .deb: its files and dependencies; installed with dpkg into a
#   throw-away root (its own database, copied from this machine's so that the
#   dependencies are checked against what is installed here, and its own log),
#   where `corvellanite` finds its plug-in without --plugin, also when the
#   root is moved, and filters a clip as the build does; then purged, leaving
#   nothing behind; lintian without errors or warnings.
#
# Nothing is installed on this machine: dpkg works in a temporary folder only.
#
# --rebuild (on a tree without uncommitted changes): first makes dist/ from
# HEAD, then, after the checks, everything again from a clone of HEAD in
# another folder, and compares the artifacts byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
rebuild=0
if [ "${1:-}" = --rebuild ]; then
    rebuild=1
    [ -z "$(git status --porcelain --untracked-files=no)" ] || { echo "--rebuild needs a tree without uncommitted changes"; exit 2; }
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) bash tools/package.sh >/dev/null
fi
dist=dist
builds=build-package
version=$(cmake -DPRINT=FILE -P cmake/Version.cmake)
text_version=$(cmake -DPRINT=TEXT -P cmake/Version.cmake)
debversion=$(cmake -DPRINT=DEBIAN -P cmake/Version.cmake)-1
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$dist/corvellanite_${debversion}_$arch.deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
check() { # check <description> <command>...
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}

# The information string as the host editor reads it (code page 932): it must
# never change, whatever becomes of the version's other forms.
information=$'version 0.05\x83\xbf2 by \x82\x79\x82\x74\x82\x6b'
has_information() { LC_ALL=C grep -q -a -F -- "$information" "$1"; }

# No build path in anything shipped: the compilers map the source folder away.
leaks_no_path() { ! LC_ALL=C grep -q -a -r -F -- "$top" "$1"; }
only_crlf_lines() { ! LC_ALL=C grep -q -a -v $'\r$' "$1"; }
starts_with_bom() { [ "$(head -c3 "$1" | od -An -tx1 | tr -d ' ')" = efbbbf ]; }
valid_utf8() { tail -c +4 "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; }
same_text() { cmp -s <(tr -d '\r' <"$1" | sed '1s/^\xef\xbb\xbf//') "$2"; }

# Every setting the plug-in declares, as `corvellanite info` lists it: short
# name, range, label.
"$builds/linux/corvellanite" info --plugin "$builds/linux/Corvellanite.auf" >"$work/info.txt"
settings=$(awk '/^  [a-z0-9]+ +-?[0-9]+ to -?[0-9]+ / {print $1 "|" $2 " .. " $4 "|" $NF}' "$work/info.txt")
check "info lists 25 settings" [ "$(wc -l <<<"$settings")" = 25 ]
lists_every_setting() { # every setting's label, short name and range, on one line of the readme
    local missing=""
    while IFS='|' read -r name range label; do
        if [ "$range" = "0 .. 1" ]; then
            grep -qF -- "[$label] ($name): " "$1" || missing+=" $name"
        else
            grep -F -- "$label ($name): " "$1" | grep -qF -- " $range," || missing+=" $name"
        fi
    done <<<"$settings"
    [ -z "$missing" ] || { echo "   missing:$missing"; return 1; }
}

# The readme generator takes the template as it is, and refuses one that
# misses a setting or explains one the plug-in lacks.
for case in "keeps::0" "drops:#meaning hblur:1" "adds:#meaning t%speed\: not a setting:1"; do
    change=${case%%:*}
    line=${case#*:}
    line=${line%:*}
    line=${line//\\/}
    refused=${case##*:}
    template=$work/readme-$change.txt.in
    case $change in
        keeps) cp packaging/readme-en.txt.in "$template" ;;
        drops) grep -v "^$line" packaging/readme-en.txt.in >"$template" ;;
        adds) { cat packaging/readme-en.txt.in; echo "$line"; } >"$template" ;;
    esac
    status=0
    cmake -DINFO="$work/info.txt" -DVERSION=x -DVERSION_FILE=x -DPLUGINDIR=x -DIN="$template" \
        -DOUT="$work/readme-$change.txt" -P packaging/MakeReadme.cmake >/dev/null 2>&1 || status=1
    check "the readme generator, given a template that $change a meaning: $([ "$refused" = 1 ] && echo refused || echo written)" \
        [ "$status" = "$refused" ]
done

expected_zip="CHANGELOG Corvellanite.auf LICENSE SHA256SUMS readme-en.txt readme-ja.txt"
for target in win32:pei-i386:i686-w64-mingw32 win64:pei-x86-64:x86_64-w64-mingw32; do
    name=${target%%:*}
    format=${target#*:}
    triplet=${format#*:}
    format=${format%:*}
    zip=$dist/Corvellanite-$version-$name.zip
    echo "== $zip"
    [ -f "$zip" ] || { fail "$zip is missing"; continue; }
    listing=$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
    check "listing: $listing" [ "$listing" = "$expected_zip " ]
    out=$work/$name
    mkdir -p "$out" && unzip -q "$zip" -d "$out"
    check "SHA256SUMS verifies" bash -c "cd '$out' && sha256sum --quiet -c SHA256SUMS"
    summed=$(awk '{print $2}' "$out/SHA256SUMS" | LC_ALL=C sort | tr '\n' ' ')
    check "SHA256SUMS covers every other file" [ "$summed" = "${expected_zip/SHA256SUMS /} " ]
    check "the plug-in is $format" bash -c "$triplet-objdump -f '$out/Corvellanite.auf' | grep -q 'file format $format'"
    check "the plug-in is the build's" cmp -s "$out/Corvellanite.auf" "$builds/$name/Corvellanite.auf"
    check "the information string is unchanged" has_information "$out/Corvellanite.auf"
    check "no build path in the zip's files" leaks_no_path "$out"
    for text in readme-ja.txt readme-en.txt CHANGELOG LICENSE; do
        check "$text: CRLF line ends" only_crlf_lines "$out/$text"
    done
    check "readme-ja.txt: UTF-8 with a byte-order mark" bash -c "$(declare -f starts_with_bom valid_utf8); starts_with_bom '$out/readme-ja.txt' && valid_utf8 '$out/readme-ja.txt'"
    check "LICENSE is the project's" same_text "$out/LICENSE" LICENSE
    check "CHANGELOG is the project's" same_text "$out/CHANGELOG" CHANGELOG
    for text in readme-ja.txt readme-en.txt; do
        check "$text: states the MIT licence" grep -q "MIT" "$out/$text"
        check "$text: names version $text_version" grep -q "$text_version" "$out/$text"
        check "$text: lists every setting with its range" lists_every_setting "$out/$text"
    done
done

echo "== $dist/SHA256SUMS"
check "the artifacts' sums verify" bash -c "cd '$dist' && sha256sum --quiet -c SHA256SUMS"

echo "== $deb"
[ -f "$deb" ] || { echo "FAIL: $deb is missing"; exit 1; }
plugindir=usr/lib/$multiarch/corvellanite
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="usr/bin/corvellanite $plugindir/Corvellanite.auf $plugindir/libcorvellanite_media.so usr/share/doc/corvellanite/changelog.Debian.gz"
expected+=" usr/share/doc/corvellanite/changelog.gz usr/share/doc/corvellanite/copyright"
expected+=" usr/share/doc/corvellanite/readme-en.txt usr/share/doc/corvellanite/readme-ja.txt"
expected+=" usr/share/lintian/overrides/corvellanite usr/share/man/man1/corvellanite.1.gz"
expected=$(tr ' ' '\n' <<<"$expected" | LC_ALL=C sort | tr '\n' ' ')
check "files: $files" [ "$files" = "$expected" ]
check "version $debversion" [ "$(dpkg-deb -f "$deb" Version)" = "$debversion" ]
check "no maintainer scripts" bash -c "! dpkg-deb -I '$deb' | grep -qE '(postinst|postrm|preinst|prerm)$'"
dpkg-deb -x "$deb" "$work/unpacked"
# The packages the .deb depends on, by name.
depends=$(dpkg-deb -f "$deb" Depends | sed 's/ *([^)]*)//g; s/ *| */\n/g; s/, */\n/g')
owner() { # the package that installed a file, under any of its names (/usr merged or not)
    local real
    real=$(readlink -f "$1")
    for path in "$1" "$real" "${real#/usr}"; do
        dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
    done
    return 0
}
# Every library the programs load comes from a package the .deb depends on.
for binary in usr/bin/corvellanite $plugindir/Corvellanite.auf $plugindir/libcorvellanite_media.so; do
    for soname in $(objdump -p "$work/unpacked/$binary" | awk '$1 == "NEEDED" {print $2}'); do
        # The dynamic loader is listed by its path alone.
        library=$(ldd "$work/unpacked/$binary" | awk -v s="$soname" '$1 == s {print $3} $1 ~ ("/" s "$") {print $1}')
        package=$(owner "$library")
        check "$binary needs $soname, from ${package:-?}, a dependency" \
            bash -c "[ -n '$package' ] && grep -qxF '$package' <<<'$depends'"
    done
done
check "no build path in the package's files" leaks_no_path "$work/unpacked"
check "the installed plug-in keeps the information string" has_information "$work/unpacked/$plugindir/Corvellanite.auf"
check "the manual page documents --version" bash -c "zcat '$work/unpacked/usr/share/man/man1/corvellanite.1.gz' | grep -qF -- '\\-\\-version'"
check "the copyright file states the MIT (Expat) licence" \
    bash -c "grep -q '^License: Expat' '$work/unpacked/usr/share/doc/corvellanite/copyright' && grep -q 'Permission is hereby granted' '$work/unpacked/usr/share/doc/corvellanite/copyright'"

echo "== installed into a throw-away root"
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/available"
# The root's database knows the packages the .deb depends on, as this machine
# has them installed (their libraries are what the installed program loads).
: >"$admin/status"
for package in $depends; do
    dpkg-query -s "$package" >>"$admin/status" 2>/dev/null && echo >>"$admin/status" || true
    : >"$admin/info/$(dpkg-query -W -f='${binary:Package}' "$package" 2>/dev/null || echo "$package").list"
done
dpkg_root() {
    local force=()
    [ "$(id -u)" -eq 0 ] || force=(--force-not-root)
    dpkg --root="$root" --admindir="$admin" --log="$work/dpkg.log" "${force[@]}" "$@"
}
on_machine_before=$(dpkg-query -W -f='${Status}' corvellanite 2>/dev/null || true)
check "dpkg -i into the root" dpkg_root -i "$deb"
host=$root/usr/bin/corvellanite
check "corvellanite --version" [ "$("$host" --version)" = "corvellanite $text_version" ]

# `corvellanite info` without --plugin loads the plug-in of its own root; with
# --plugin, the one named.
info_plugin() {
    local host=$1
    shift
    "$host" info "$@" 2>&1 | sed -n 's/^plug-in: //p'
}
installed_plugin=$(readlink -f "$root/$plugindir/Corvellanite.auf")
check "info finds the installed plug-in" [ "$(info_plugin "$host")" = "$installed_plugin" ]
check "info shows the information" bash -c "'$host' info | head -1 | grep -q 'version $text_version by'"
check "--plugin still names another" [ "$(info_plugin "$host" --plugin "$builds/linux/Corvellanite.auf")" = "$builds/linux/Corvellanite.auf" ]
moved=$work/moved
cp -a "$root/usr" "$moved"
check "a moved root finds its own plug-in" [ "$(info_plugin "$moved/bin/corvellanite")" = "$(readlink -f "$moved/lib/$multiarch/corvellanite/Corvellanite.auf")" ]
rm "$moved/lib/$multiarch/corvellanite/Corvellanite.auf"
status=0
"$moved/bin/corvellanite" info >/dev/null 2>&1 || status=$?
check "without its plug-in it stops with status 3" [ "$status" = 3 ]

# A clip with a known echo, filtered by the installed command and by the build.
taps=(--set t1pos=40 --set t1gain=-100 --set tap1=1)
"$host" simulate --pattern -n 2 --echo 40:0.1 "$work/clip.y4m" 2>/dev/null
check "the installed command filters a clip" "$host" run "${taps[@]}" "$work/clip.y4m" "$work/installed.y4m"
"$builds/linux/corvellanite" run "${taps[@]}" "$work/clip.y4m" "$work/built.y4m" 2>/dev/null
check "it changed the clip" bash -c "! cmp -s '$work/clip.y4m' '$work/installed.y4m'"
check "frames equal to the build's" cmp -s "$work/installed.y4m" "$work/built.y4m"
# A capture file goes through the media module the package installs.
ffmpeg -v error -i "$work/clip.y4m" -c:v ffv1 "$work/clip.mkv"
check "the installed command filters a capture file" "$host" run "${taps[@]}" "$work/clip.mkv" "$work/installed.mkv"
check "its frames equal the Y4M route's" bash -c "cmp -s <(ffmpeg -v error -i '$work/installed.mkv' -f rawvideo -) <(ffmpeg -v error -i '$work/built.y4m' -f rawvideo -)"

check "dpkg -P removes it" dpkg_root -P corvellanite
left=$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)
check "nothing left outside dpkg's own database${left:+: $left}" [ -z "$left" ]
check "the root's database no longer knows it" bash -c "! dpkg-query --admindir='$admin' -W corvellanite 2>/dev/null | grep -q ."
check "this machine's database is as it was" [ "$(dpkg-query -W -f='${Status}' corvellanite 2>/dev/null || true)" = "$on_machine_before" ]

echo "== lintian"
lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'root privileges' | tee "$work/lintian.log" || true
check "lintian: no error or warning" bash -c "! grep -qE '^(E|W):' '$work/lintian.log' && lintian --fail-on error,warning '$deb' >/dev/null 2>&1"

if [ "$rebuild" = 1 ]; then
    echo "== the same bytes from a clone in another folder"
    clone=$work/clone
    git clone -q "$top" "$clone"
    (cd "$clone" && bash tools/package.sh >"$work/rebuild.log" 2>&1) ||
        { cat "$work/rebuild.log"; fail "the rebuild failed"; }
    for artifact in "$dist"/*; do
        check "$(basename "$artifact") is the same" cmp "$artifact" "$clone/$dist/$(basename "$artifact")"
    done
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures package checks failed"
    exit 1
fi
echo "all package checks passed"
