/*
 * The binary interface between the host video editor and a filter library.
 *
 * A record is a sequence of words as wide as an address on the target
 * (4 bytes on 32-bit x86, 8 bytes on 64-bit); word i lies at byte offset
 * i * sizeof(void*). Integer words are intptr_t, address words are pointers.
 * The arrays a record points at (slider and check-box defaults, ranges and
 * current values) are 32-bit signed integers on every target. Every function
 * uses the C calling convention.
 *
 * This header is shared by the filter and by anything that plays the host;
 * it is valid C and C++.
 */
#ifndef CORVELLANITE_HOST_FILTER_ABI_H
#define CORVELLANITE_HOST_FILTER_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define CORV_CDECL __cdecl
#else
#define CORV_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CORV_SLIDER_COUNT 16
#define CORV_CHECK_COUNT 9
#define CORV_DESCRIPTOR_WORDS 35
#define CORV_DESCRIPTOR_FLAG 0x00080000

/* Three packed signed 16-bit samples; the filter touches only y. */
#pragma pack(push, 1)
typedef struct PixelYC {
    int16_t y;
    int16_t cb;
    int16_t cr;
} PixelYC;
#pragma pack(pop)

struct FilterRecord;
struct ProcessInfo;

typedef int(CORV_CDECL *ProcessFrameFn)(struct FilterRecord *, struct ProcessInfo *);
typedef int(CORV_CDECL *InitFilterFn)(struct FilterRecord *);
typedef int(CORV_CDECL *ExitFilterFn)(struct FilterRecord *);
typedef int(CORV_CDECL *IsSavingFn)(void *processInfo);

/* Services the host offers the filter; only word 5 is used. */
typedef struct HostServices {
    intptr_t reserved0[5];
    IsSavingFn IsSaving; /* word 5: nonzero while the host writes output to a file */
} HostServices;

/*
 * The descriptor returned by GetFilterTable, and the host's live copy of it
 * (FilterRecord), which carries the current setting values and the services.
 */
typedef struct FilterRecord {
    intptr_t flag;                   /* 0 */
    intptr_t reserved1[2];           /* 1, 2 */
    const char *name;                /* 3 */
    intptr_t sliderCount;            /* 4 */
    const char *const *sliderLabels; /* 5 */
    const int32_t *sliderDefaults;   /* 6 */
    const int32_t *sliderMinimums;   /* 7 */
    const int32_t *sliderMaximums;   /* 8 */
    intptr_t checkCount;             /* 9 */
    const char *const *checkLabels;  /* 10 */
    const int32_t *checkDefaults;    /* 11 */
    ProcessFrameFn processFrame;     /* 12 */
    InitFilterFn initFilter;         /* 13 */
    ExitFilterFn exitFilter;         /* 14 */
    intptr_t reserved15[2];          /* 15, 16 */
    int32_t *sliderValues;           /* 17: filled by the host */
    int32_t *checkValues;            /* 18: filled by the host */
    intptr_t reserved19[2];          /* 19, 20 */
    const char *information;         /* 21 */
    intptr_t reserved22[2];          /* 22, 23 */
    HostServices *services;          /* 24: filled by the host */
    intptr_t reserved25[10];         /* 25 to 34 */
} FilterRecord;

typedef FilterRecord FilterDescriptor;

/* The frame handed to ProcessFrame. Row r starts r * stride pixels after image. */
typedef struct ProcessInfo {
    intptr_t reserved0; /* 0 */
    PixelYC *image;     /* 1 */
    intptr_t reserved2; /* 2 */
    intptr_t width;     /* 3 */
    intptr_t height;    /* 4 */
    intptr_t stride;    /* 5, in pixels */
} ProcessInfo;

typedef FilterDescriptor *(CORV_CDECL *GetFilterTableFn)(void);

#define CORV_WORD_OFFSET(record, member) (offsetof(record, member) / sizeof(void *))

#ifdef __cplusplus
} /* extern "C" */
#define CORV_ABI_ASSERT(cond) static_assert(cond, #cond)
#else
#define CORV_ABI_ASSERT(cond) _Static_assert(cond, #cond)
#endif

CORV_ABI_ASSERT(sizeof(PixelYC) == 6);
CORV_ABI_ASSERT(sizeof(FilterRecord) == CORV_DESCRIPTOR_WORDS * sizeof(void *));
CORV_ABI_ASSERT(CORV_WORD_OFFSET(FilterRecord, name) == 3);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(FilterRecord, checkCount) == 9);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(FilterRecord, processFrame) == 12);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(FilterRecord, sliderValues) == 17);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(FilterRecord, checkValues) == 18);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(FilterRecord, information) == 21);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(FilterRecord, services) == 24);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(HostServices, IsSaving) == 5);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(ProcessInfo, image) == 1);
CORV_ABI_ASSERT(CORV_WORD_OFFSET(ProcessInfo, stride) == 5);

#endif
