// The filter's callbacks and its one export.
#pragma once

#include "host/FilterAbi.h"

#if defined(_WIN32)
#define CORV_EXPORT __declspec(dllexport)
#else
#define CORV_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// The library's only export: the address of the static descriptor.
CORV_EXPORT FilterDescriptor *CORV_CDECL GetFilterTable(void);

// Chooses the processor level and allocates the working buffers; returns 1.
int CORV_CDECL InitFilter(FilterRecord *record);

// Rewrites the luma of a 720 x 480 frame in place; every other frame is left
// as it came. Returns 1.
int CORV_CDECL ProcessFrame(FilterRecord *record, ProcessInfo *info);

// Releases the working buffers; returns 1.
int CORV_CDECL ExitFilter(FilterRecord *record);
}
