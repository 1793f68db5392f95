// Shows the Windows exception guard at work: a real illegal instruction
// inside a guarded routine is contained (the routine reports failure and the
// process goes on), the guard takes it before any handler the process has of
// its own, and once the guarded call returns it takes nothing any more.
#include <windows.h>

#include <cstdio>

#include "cpu/ProcessorLevel.h"

namespace {

int failures = 0;

void Expect(bool ok, const char *what) {
    std::printf("%-66s %s\n", what, ok ? "ok" : "FAILED");
    failures += !ok;
}

// A handler of the process's own, registered last: counts what reaches it and
// steps over the UD2 at the start of the ud2 routine, so that an unguarded
// call of it completes.
int bystanderCalls = 0;
LONG CALLBACK Bystander(EXCEPTION_POINTERS *pointers) {
    ++bystanderCalls;
    const void *at = pointers->ExceptionRecord->ExceptionAddress;
    if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION ||
        at != reinterpret_cast<const void *>(CorvGuardedUd2))
        return EXCEPTION_CONTINUE_SEARCH;
#if defined(_WIN64)
    pointers->ContextRecord->Rip += 2;
#else
    pointers->ContextRecord->Eip += 2;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

int main() {
    PVOID bystander = AddVectoredExceptionHandler(0, Bystander);
    Expect(bystander != nullptr, "registered a handler of the process's own");

    Expect(!corv::RunGuarded(CorvGuardedUd2), "guarded UD2 returns false");
    Expect(!corv::RunGuarded(CorvGuardedUd2), "guarded UD2 returns false a second time");
    Expect(bystanderCalls == 0, "the guard took both faults before the process's handler");

    const int32_t detected = corv::DetectProcessorLevel();
    Expect(corv::RunGuarded(CorvGuardedXorps) == (detected == 2), "guarded XORPS completes where SSE is reported");
    const bool probe = corv::ProbeOsSse();
    Expect(probe == (detected == 2), "ProbeOsSse agrees");
    const int32_t level = corv::ChooseProcessorLevel(corv::DetectProcessorLevel, corv::ProbeOsSse);
#if defined(_WIN64)
    Expect(level == 2, "every x86-64 processor and Windows run SSE: level 2");
#endif
    std::printf("detected level %d, probe %s, level picked %d\n", static_cast<int>(detected), probe ? "true" : "false",
                static_cast<int>(level));

    Expect(CorvGuardedUd2() == 1 && bystanderCalls == 1, "unguarded UD2 reaches the process's handler");
    RemoveVectoredExceptionHandler(bystander);

    std::printf("the process continues; %d failure(s)\n", failures);
    return failures ? 1 : 0;
}
