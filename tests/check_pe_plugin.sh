#!/usr/bin/env bash
# A Windows build of the plug-in as the host editor meets it: the expected
# machine, GetFilterTable exported under its undecorated name and nothing
# else, and imports from system DLLs only (the runtime is linked in, so no
# libgcc, libstdc++ or winpthread DLL has to travel with it).
# usage: check_pe_plugin.sh OBJDUMP PLUGIN FORMAT (pei-i386 or pei-x86-64)
set -eu -o pipefail
objdump=$1
plugin=$2
format=$3

headers=$("$objdump" -p "$plugin")
file_header=$("$objdump" -f "$plugin")
grep -q "file format $format\$" <<<"$file_header" || { echo "$plugin is not $format"; exit 1; }

exports=$(printf '%s\n' "$headers" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^[ \t]*$/ { names = 0 }
    names { print $NF }')
count=$(printf '%s\n' "$headers" | awk '/^\tExport Address Table/ && !found { print $NF; found = 1 }')
if [ "$exports" != "GetFilterTable" ] || [ "$((0x$count))" -ne 1 ]; then
    echo "unexpected exports of $plugin ($count in the address table):"; echo "$exports"; exit 1
fi
echo "exports: $exports"

imports=$(printf '%s\n' "$headers" | awk '/DLL Name:/ { print $NF }' | sort -u)
for dll in $imports; do
    case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
        kernel32.dll | msvcrt.dll | ntdll.dll | user32.dll | advapi32.dll) ;;
        *) echo "$plugin imports from $dll, which is not a system DLL"; exit 1 ;;
    esac
done
[ -n "$imports" ] || { echo "no import table found in $plugin"; exit 1; }
echo "imports from:" $imports
