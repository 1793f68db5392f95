#!/bin/sh
# Runs a 32-bit x86 program under qemu user emulation on the processor named
# by CORV_QEMU_CPU (pentium3 unless set).
exec qemu-i386 -cpu "${CORV_QEMU_CPU:-pentium3}" "$@"
