#include "cpu/ProcessorLevel.h"

#include <cpuid.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#endif

extern "C" {
// The asm names fix the exact symbols, so a target that prefixes C names with an underscore still
// links to the assembly labels. Declared as arrays, the names are themselves the addresses.
extern const char corv_guarded_xorps_fail[] __asm__("corv_guarded_xorps_fail");
extern const char corv_guarded_xorps_end[] __asm__("corv_guarded_xorps_end");
extern const char corv_guarded_ud2_fail[] __asm__("corv_guarded_ud2_fail");
extern const char corv_guarded_ud2_end[] __asm__("corv_guarded_ud2_end");
}

namespace corv {
namespace {

// True when the ID flag (bit 21) of the flags register can be changed, i.e.
// the processor has CPUID. The flags are written back as found.
bool CpuidAvailable() {
    uintptr_t before, after;
#if defined(__x86_64__)
    __asm__ volatile(
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq $0x200000, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"
        "popfq"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
#else
    __asm__ volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x200000, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
#endif
    // If before is 0x246 and the flip held, after is 0x200246 and the XOR leaves 0x200000; if the
    // bit is stuck, the XOR gives 0 there.
    return ((before ^ after) & 0x200000u) != 0;
}

struct GuardedRange {
    GuardedRoutine start;
    const char *fail;
    const char *end;
};

// A new guarded routine needs an entry here, otherwise RunGuarded returns false without calling
// it.
const GuardedRange kGuarded[] = {
    {CorvGuardedXorps, corv_guarded_xorps_fail, corv_guarded_xorps_end},
    {CorvGuardedUd2, corv_guarded_ud2_fail, corv_guarded_ud2_end},
};

const GuardedRange *FindGuarded(GuardedRoutine routine) {
    for (const GuardedRange &range : kGuarded)
        if (range.start == routine) return &range;
    return nullptr;
}

const GuardedRange *ActiveGuard = nullptr;

#if defined(_WIN32)

// Takes every exception raised inside the active routine and resumes it at
// its fail label; anything else goes on to the process's own handlers.
LONG CALLBACK GuardHandler(EXCEPTION_POINTERS *pointers) {
    const GuardedRange *guard = ActiveGuard;
    if (!guard) return EXCEPTION_CONTINUE_SEARCH;
    // The address test lets through exceptions raised elsewhere during the run, for instance on
    // another thread.
    const char *at = static_cast<const char *>(pointers->ExceptionRecord->ExceptionAddress);
    const char *start = reinterpret_cast<const char *>(guard->start);
    if (at < start || at >= guard->end) return EXCEPTION_CONTINUE_SEARCH;
#if defined(_WIN64)
    // Only the instruction pointer changes. The stack pointer still points at the return address,
    // so the fail label's ret goes back to RunGuardedRange with 0.
    pointers->ContextRecord->Rip = reinterpret_cast<DWORD64>(guard->fail);
#else
    pointers->ContextRecord->Eip = reinterpret_cast<DWORD>(guard->fail);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool RunGuardedRange(const GuardedRange &range) {
    // A first argument of 1 puts this handler ahead of the vectored handlers already registered.
    PVOID handler = AddVectoredExceptionHandler(1, GuardHandler);
    if (!handler) return false;
    ActiveGuard = &range;
    const int completed = range.start();
    ActiveGuard = nullptr;
    RemoveVectoredExceptionHandler(handler);
    return completed == 1;
}

#else

const int kSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
struct sigaction Previous[4];

// As on Windows, a fault inside the active routine resumes it at its fail
// label by changing the interrupted context, so that returning from the
// handler restores the thread's whole state. Jumping out of the handler
// instead would leave the fresh x87 control word and MXCSR the kernel gives a
// handler, and take the host's precision and rounding settings with them.
void GuardSignal(int signal, siginfo_t *info, void *context) {
    mcontext_t &machine = static_cast<ucontext_t *>(context)->uc_mcontext;
#if defined(__x86_64__)
    greg_t &ip = machine.gregs[REG_RIP];
#else
    greg_t &ip = machine.gregs[REG_EIP];
#endif
    const GuardedRange *guard = ActiveGuard;
    const char *at = reinterpret_cast<const char *>(ip);
    if (guard && at >= reinterpret_cast<const char *>(guard->start) && at < guard->end) {
        ip = reinterpret_cast<greg_t>(guard->fail);
        return;
    }
    // Not ours: back to the process's own handling. A fault comes again from
    // the same instruction; a signal sent by someone is sent again.
    for (int i = 0; i < 4; ++i)
        if (kSignals[i] == signal) sigaction(signal, &Previous[i], nullptr);
    if (info->si_code <= 0) raise(signal);
}

bool RunGuardedRange(const GuardedRange &range) {
    struct sigaction guard = {};
    guard.sa_sigaction = GuardSignal;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    // A kernel gives the interrupted state back on the handler's return, but
    // qemu's user-mode emulation keeps the handler's fresh control word: the
    // caller's floating-point settings are set back by hand after a fault.
    uint16_t controlWord;
    __asm__ volatile("fnstcw %0" : "=m"(controlWord));
#if defined(__x86_64__)
    uint32_t csr;  // every x86-64 processor has SSE; a 32-bit one may not
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
#endif
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &guard, &Previous[i]);
    ActiveGuard = &range;
    const int completed = range.start();
    ActiveGuard = nullptr;
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &Previous[i], nullptr);
    if (completed != 1) {
        __asm__ volatile("fldcw %0" : : "m"(controlWord));
#if defined(__x86_64__)
        __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#endif
    }
    return completed == 1;
}

#endif

}  // namespace

int32_t DetectProcessorLevel() {
    if (!CpuidAvailable()) return 0;
    unsigned eax, ebx, ecx, edx;
    __cpuid(1, eax, ebx, ecx, edx);
    return SseReported(edx) ? 2 : 0;
}

// Starts from all zeros, so each early return leaves a report that both Avx2Reported and
// Avx512Reported turn down.
WideRegisterReport ReadWideRegisterReport() {
    WideRegisterReport report{};
    if (!CpuidAvailable()) return report;
    unsigned eax, ebx, ecx, edx;
    __cpuid(0, eax, ebx, ecx, edx);
    report.highestLeaf = eax;
    if (report.highestLeaf < 1) return report;
    __cpuid(1, eax, ebx, ecx, edx);
    report.leaf1Ecx = ecx;
    // A leaf above the highest supported one doesn't return its own feature bits, so leaf 7 stays
    // 0 unless the processor has it.
    if (report.highestLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        report.leaf7Ebx = ebx;
    }
    // XGETBV raises an invalid-opcode fault unless the OSXSAVE bit is set, so this test must come
    // first.
    if ((report.leaf1Ecx >> 27) & 1u) {
        uint32_t low, high;
        // XGETBV with ECX 0 reads XCR0; written as bytes so that no target
        // option is needed for it.
        __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
        // With low 0x7 and high 0, xcr0 is 7: the AVX2 test (7 & 6 is 6) passes, while the AVX-512
        // mask 0xE6 would need 0xE7.
        report.xcr0 = (static_cast<uint64_t>(high) << 32) | low;
    }
    return report;
}

bool Avx2Usable() { return Avx2Reported(ReadWideRegisterReport()); }

bool Avx512Usable() { return Avx512Reported(ReadWideRegisterReport()); }

bool RunGuarded(GuardedRoutine routine) {
    const GuardedRange *range = FindGuarded(routine);
    return range && RunGuardedRange(*range);
}

bool ProbeOsSse() { return RunGuarded(CorvGuardedXorps); }

bool Sse2Usable() {
#if defined(__x86_64__)
    return true;
#else
    // A local static is initialised once even when threads race, so the probe's handlers are
    // installed at most once from here, and only if SSE2 is reported.
    static const bool usable = [] {
        if (!CpuidAvailable()) return false;
        unsigned eax, ebx, ecx, edx;
        __cpuid(1, eax, ebx, ecx, edx);
        return Sse2Reported(edx) && ProbeOsSse();
    }();
    return usable;
#endif
}

int32_t ChooseProcessorLevel(int32_t (*detect)(), bool (*probe)()) {
    if (detect() == 2 && probe()) return 2;
    return 0;
}

}  // namespace corv
