#!/usr/bin/env bash
# The plain path runs on an x86 without SSE: in a 32-bit build no SSE, AVX
# (or MMX) instruction may appear outside the 4-wide kernels (*_sse), the
# 8- and 16-wide bodies (*_avx2, *_avx512) and the guarded probe routine,
# which run only once the level rule (and for the wide bodies the level seam)
# has allowed them.
# Needs the symbol table to attribute code to functions.
# usage: check_plain_code.sh OBJDUMP BINARY
set -eu -o pipefail
objdump=$1
binary=$2

"$objdump" -d --no-show-raw-insn "$binary" | awk '
    # Local labels (.L...) that a symbol table keeps are not functions: code
    # after one still belongs to the function before it.
    /^[0-9a-f]+ <\.L[^>]*>:$/ { next }
    /^[0-9a-f]+ <.*>:$/ { name = $2; gsub(/[<>:]/, "", name); next }
    {
        # The mnemonic, after any lock/rep/data16 prefix, and the operands.
        sub(/^[ \t]*[0-9a-f]+:[ \t]*/, "")
        if ($0 == "" || name == "") next
        sse = ($0 ~ /%[xyz]?mm[0-9]/) || ($1 ~ /^v/ && $1 !~ /^verr|^verw/) ||
              ($1 ~ /^(prefetch(nta|t0|t1|t2)|sfence|lfence|mfence|ldmxcsr|stmxcsr|fxsave|fxrstor|movnti|maskmovq|clflush|fisttp[sl]?l?|emms)$/)
        if (!sse) next
        if (name ~ /_sse|_avx2|_avx512/ || name == "corv_guarded_xorps") { allowed[name]++; next }
        bad[name]++
        if (shown++ < 20) print "SSE or AVX outside the vector code, in " name ": " $0
    }
    END {
        for (n in allowed) print "SSE allowed in " n " (" allowed[n] " instructions)"
        if (length(allowed) == 0) { print "no SSE found at all: is this the right binary?"; exit 1 }
        if (length(bad) > 0) exit 1
    }'
