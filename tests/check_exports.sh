#!/usr/bin/env bash
# The plug-in exports GetFilterTable and nothing else, and no code that runs
# per frame calls an allocator: only the working-state object may.
set -eu -o pipefail
plugin=$1
core=$2
exports=$(nm -D --defined-only "$plugin" | awk '{print $NF}' | sort)
if [ "$exports" != "GetFilterTable" ]; then
    echo "unexpected exports of $plugin:"; echo "$exports"; exit 1
fi
echo "exports: $exports"
# nm -A prints "archive:member:" before each symbol.
members=$(nm -A "$core" | awk '$2 == "U" && $3 ~ /^(malloc|calloc|realloc|free|_Znwm|_Znam|_Znwj|_Znaj|_ZdlPv|_ZdaPv|_ZdlPvm)$/ {split($1, p, ":"); print p[2]}' | sort -u)
if [ "$members" != "WorkingState.cpp.o" ]; then
    echo "objects calling an allocator: $members"; exit 1
fi
echo "allocating objects: $members"
