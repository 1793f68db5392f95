#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/Dispatch.h"
#include "cpu/ProcessorLevel.h"
#include "host/Filter.h"
#include "host/WorkingState.h"

namespace {

int probeCalls = 0;
int32_t NoCpuid() { return 0; }
int32_t ReportsSse() { return 2; }
bool ProbeSucceeds() { return ++probeCalls, true; }
bool ProbeFaults() { return ++probeCalls, corv::RunGuarded(CorvGuardedUd2); }

TEST(LevelRule, ProbeOnlyWhenSseIsReported) {
    struct Case {
        int32_t (*detect)();
        bool (*probe)();
        int32_t level;
        int probes;
    };
    const Case cases[] = {
        {NoCpuid, ProbeSucceeds, 0, 0},   // no CPUID, or no SSE bit: never probed
        {ReportsSse, ProbeFaults, 0, 1},  // the OS has not enabled SSE: the fault is contained
        {ReportsSse, ProbeSucceeds, 2, 1},
    };
    for (const Case &c : cases) {
        probeCalls = 0;
        EXPECT_EQ(corv::ChooseProcessorLevel(c.detect, c.probe), c.level);
        EXPECT_EQ(probeCalls, c.probes);
    }
}

TEST(LevelRule, SseBitOfLeafOneEdxDecides) {
    EXPECT_TRUE(corv::SseReported(1u << 25));
    EXPECT_TRUE(corv::SseReported(0xFFFFFFFFu));
    EXPECT_FALSE(corv::SseReported(0));
    EXPECT_FALSE(corv::SseReported(~(1u << 25)));  // every other feature, but not SSE
}

TEST(ProcessorLevel, ThisMachineRunsTheFourWideKernels) {
    // Every x86-64 processor has SSE and every x86-64 OS enables it; a 32-bit
    // build under an emulated processor may say otherwise.
#if defined(__x86_64__)
    EXPECT_EQ(corv::DetectProcessorLevel(), 2);
    EXPECT_TRUE(corv::ProbeOsSse());
#else
    // The emulated processor is chosen outside; the run says which level it
    // must give.
    const char *expected = std::getenv("CORV_EXPECT_LEVEL");
    if (expected) {
        EXPECT_EQ(corv::DetectProcessorLevel(), std::atoi(expected));
        EXPECT_EQ(corv::ProbeOsSse(), std::atoi(expected) == 2);
    } else {
        std::printf("CORV_EXPECT_LEVEL not set: the detected level is not checked\n");
    }
#endif
    corv::SetProcessorLevel(0);
    FilterRecord record{};
    ASSERT_EQ(InitFilter(&record), 1);
    EXPECT_EQ(corv::ProcessorLevel, corv::ChooseProcessorLevel(corv::DetectProcessorLevel, corv::ProbeOsSse));
    // InitFilter also chose the widest bodies the level allows here.
    EXPECT_EQ(corv::BodyWidth(), corv::ProcessorLevel != 2 ? 1
                                 : corv::Avx512Usable()    ? 16
                                 : corv::Avx2Usable()      ? 8
                                                           : 4);
    EXPECT_EQ(ExitFilter(&record), 1);
    corv::SetProcessorLevel(0);
}

void Marker(int) {}

uint16_t X87ControlWord() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void SetX87ControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

// The host's floating-point settings are its own: a contained fault must
// leave them as the call found them, as a Windows host editor that runs its
// x87 unit at double precision expects.
TEST(ExceptionGuard, AContainedFaultKeepsTheCallersFloatingPointSettings) {
    const uint16_t saved = X87ControlWord();
    const uint16_t chosen = 0x0E7F;  // double precision, rounding toward zero, every exception masked
    SetX87ControlWord(chosen);
#if defined(__x86_64__)
    uint32_t savedCsr, csr;
    __asm__ volatile("stmxcsr %0" : "=m"(savedCsr));
    const uint32_t chosenCsr = 0x9F80 | 0x6000;  // flush to zero, rounding toward zero, every exception masked
    __asm__ volatile("ldmxcsr %0" : : "m"(chosenCsr));
#endif
    const bool completed = corv::RunGuarded(CorvGuardedUd2);
    const uint16_t after = X87ControlWord();
#if defined(__x86_64__)
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    __asm__ volatile("ldmxcsr %0" : : "m"(savedCsr));
#endif
    SetX87ControlWord(saved);
    EXPECT_FALSE(completed);
    EXPECT_EQ(after, chosen);
#if defined(__x86_64__)
    EXPECT_EQ(csr, chosenCsr);
#endif
}

TEST(ExceptionGuard, ContainsARealFaultAndRestoresTheHandlers) {
    struct sigaction mine = {};
    mine.sa_handler = Marker;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGILL, &mine, &saved), 0);

    EXPECT_FALSE(corv::RunGuarded(CorvGuardedUd2));
    EXPECT_FALSE(corv::RunGuarded(CorvGuardedUd2));  // and again: nothing left blocked
    // Linux enables SSE wherever the processor reports it; on a processor
    // without it XORPS is a second real fault for the guard to contain.
    EXPECT_EQ(corv::RunGuarded(CorvGuardedXorps), corv::DetectProcessorLevel() == 2);

    struct sigaction now;
    ASSERT_EQ(sigaction(SIGILL, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &Marker);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGILL));
    sigaction(SIGILL, &saved, nullptr);
}

TEST(Dispatch, TablesHoldThePlainFormsBelowLevelTwo) {
    EXPECT_EQ(corv::ForwardTransformTable[0], &corv::D4Forward_c);
    EXPECT_EQ(corv::ForwardTransformTable[1], &corv::D4Forward_c);
    EXPECT_EQ(corv::ForwardTransformTable[2], &corv::D4Forward_sse);
    EXPECT_EQ(corv::InverseTransformTable[0], &corv::D4Inverse_c);
    EXPECT_EQ(corv::InverseTransformTable[1], &corv::D4Inverse_c);
    EXPECT_EQ(corv::InverseTransformTable[2], &corv::D4Inverse_sse);
    EXPECT_EQ(corv::EchoRowTable[corv::KernelIndex(0)], &corv::EchoRow_c);
    EXPECT_EQ(corv::EchoRowTable[corv::KernelIndex(1)], &corv::EchoRow_c);
    EXPECT_EQ(corv::EchoRowTable[corv::KernelIndex(2)], &corv::EchoRow_sse);
    EXPECT_EQ(corv::EchoRowTable[corv::KernelIndex(-3)], &corv::EchoRow_c);
    corv::SetProcessorLevel(0, corv::kPlainOnly);
    for (int32_t level : {0, 1, -3}) EXPECT_EQ(corv::EchoRowKernel(level), &corv::EchoRow_c) << level;
    corv::SetProcessorLevel(0);
}

}  // namespace
