// Which kernel forms this processor and operating system can run, decided once
// by InitFilter.
#pragma once

#include <cstdint>

namespace corv {

// 2 when the processor identifies itself and reports SSE (CPUID leaf 1, EDX
// bit 25), 0 otherwise. Reads identification only; the flags register is
// restored as found.
int32_t DetectProcessorLevel();

// True when the operating system lets this process execute SSE instructions:
// one XORPS runs inside a guard that contains every exception.
bool ProbeOsSse();

// Runs one of the guarded leaf routines below; false when it raised an
// exception of any kind, which the guard contained.
using GuardedRoutine = int (*)();
bool RunGuarded(GuardedRoutine routine);

// The level rule: the detected level, kept at 2 only when the probe (called
// only then) succeeds; 0 in every other case.
int32_t ChooseProcessorLevel(int32_t (*detect)(), bool (*probe)());

// The SSE bit of CPUID leaf 1's EDX.
constexpr bool SseReported(uint32_t leaf1Edx) { return (leaf1Edx >> 25) & 1u; }

// The SSE2 bit of CPUID leaf 1's EDX.
constexpr bool Sse2Reported(uint32_t leaf1Edx) { return (leaf1Edx >> 26) & 1u; }

// True when the double-lane bodies of the plain forms run here: the processor
// reports SSE2 and the operating system passes the SSE probe. Always on
// x86-64, where SSE2 is part of the architecture. Asked once, then kept.
bool Sse2Usable();

// What the 8-wide bodies need: the processor reports AVX and OSXSAVE (leaf 1
// ECX bits 28 and 27) and AVX2 (leaf 7 EBX bit 5, read only when the highest
// leaf is 7 or more), and the operating system saves the SSE and AVX register
// state on a switch (XCR0 bits 1 and 2).
struct WideRegisterReport {
    uint32_t highestLeaf;
    uint32_t leaf1Ecx;
    uint32_t leaf7Ebx;
    uint64_t xcr0;  // read only when OSXSAVE is reported; 0 otherwise
};
constexpr bool Avx2Reported(const WideRegisterReport &r) {
    const bool osxsave = (r.leaf1Ecx >> 27) & 1u;
    const bool avx = (r.leaf1Ecx >> 28) & 1u;
    const bool avx2 = r.highestLeaf >= 7 && ((r.leaf7Ebx >> 5) & 1u);
    return osxsave && avx && avx2 && (r.xcr0 & 6u) == 6u;
}

// What the 16-wide bodies need on top: AVX-512 F, BW and VL (leaf 7 EBX bits
// 16, 30 and 31), and the operating system saving the mask and upper 512-bit
// register state as well (XCR0 bits 5, 6 and 7).
constexpr bool Avx512Reported(const WideRegisterReport &r) {
    const bool f = (r.leaf7Ebx >> 16) & 1u;
    const bool bw = (r.leaf7Ebx >> 30) & 1u;
    const bool vl = (r.leaf7Ebx >> 31) & 1u;
    return Avx2Reported(r) && f && bw && vl && (r.xcr0 & 0xE6u) == 0xE6u;
}

// This processor's report, from CPUID and XGETBV (XGETBV only after OSXSAVE).
WideRegisterReport ReadWideRegisterReport();

// True when this processor and operating system run the 8-wide bodies.
bool Avx2Usable();

// True when this processor and operating system run the 16-wide bodies.
bool Avx512Usable();

}  // namespace corv

// Guarded leaf routines, in assembly so that a fault lands at a known place
// with nothing of their own on the stack. Each returns 1 when its instruction
// completed.
extern "C" int CorvGuardedXorps() __asm__("corv_guarded_xorps");  // xorps xmm0, xmm0
extern "C" int CorvGuardedUd2() __asm__("corv_guarded_ud2");      // always faults: ud2
