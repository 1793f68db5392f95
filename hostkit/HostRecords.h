// The records a program builds when it plays the host: its live copy of the
// filter's descriptor, with the setting values and services that copy points
// at, and the ProcessInfo of an image. Header-only C++ over the binary
// interface alone, so that every host-side program (tests, fuzzing, the
// frame hosts on Windows and 32-bit Linux, the command-line host) can use it;
// the plug-in never includes it.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/FilterAbi.h"

namespace corv::hostkit {

// A width x height image whose rows start `stride` pixels apart.
inline ProcessInfo ImageInfo(PixelYC *image, intptr_t width, intptr_t height, intptr_t stride) {
    ProcessInfo info{};
    info.image = image;
    info.width = width;
    info.height = height;
    info.stride = stride;
    return info;
}

// The host's live copy of a descriptor: the values start at the descriptor's
// defaults, and IsSaving answers `saving` and notes how it was asked. The
// record made last answers IsSaving until it goes (the filter's own state is
// per process as well, so one at a time is all a host runs).
struct LiveRecord {
    FilterRecord record;
    int32_t sliders[CORV_SLIDER_COUNT];
    int32_t checks[CORV_CHECK_COUNT];
    HostServices services{};

    int saving = 0;
    int isSavingCalls = 0;
    void *isSavingArgument = nullptr;

    explicit LiveRecord(const FilterDescriptor &descriptor) {
        std::memcpy(&record, &descriptor, sizeof record);
        ResetValues();
        services.IsSaving = IsSavingHook;
        record.sliderValues = sliders;
        record.checkValues = checks;
        record.services = &services;
        previous_ = Answering();
        Answering() = this;
    }
    ~LiveRecord() {
        if (Answering() == this) Answering() = previous_;
    }
    LiveRecord(const LiveRecord &) = delete;
    LiveRecord &operator=(const LiveRecord &) = delete;

    // Every value back to the descriptor's default.
    void ResetValues() {
        std::memcpy(sliders, record.sliderDefaults, sizeof sliders);
        std::memcpy(checks, record.checkDefaults, sizeof checks);
    }

    // The descriptor's callbacks on this record.
    int Init() { return record.initFilter(&record); }
    int Process(ProcessInfo *info) { return record.processFrame(&record, info); }
    int Exit() { return record.exitFilter(&record); }

private:
    LiveRecord *previous_ = nullptr;

    static LiveRecord *&Answering() {
        static LiveRecord *answering = nullptr;
        return answering;
    }
    static int CORV_CDECL IsSavingHook(void *info) {
        LiveRecord *host = Answering();
        if (!host) return 0;
        ++host->isSavingCalls;
        host->isSavingArgument = info;
        return host->saving;
    }
};

}  // namespace corv::hostkit
