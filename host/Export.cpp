// The library's one export. Built into the plug-in itself, not the core, so
// that nothing else can end up in its export table.
#include "host/Descriptor.h"
#include "host/Filter.h"

extern "C" CORV_EXPORT FilterDescriptor *CORV_CDECL GetFilterTable(void) { return corv::FilterDescriptorTable(); }
