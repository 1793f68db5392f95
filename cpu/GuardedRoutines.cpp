// Each routine is a leaf: on a fault the handler resumes it at its "_fail"
// label, which returns 0 with the stack as the call left it.
#include "cpu/ProcessorLevel.h"

#ifdef __ELF__
// Hidden visibility keeps these labels out of the dynamic symbol table, so references inside a
// shared library bind to its own copy.
#define CORV_LOCAL(name) ".hidden " #name "\n"
#else
#define CORV_LOCAL(name)
#endif

// Defines three labels per routine: the entry, name_fail and name_end. The range from entry to
// name_end, end excluded, covers the tested instruction, which comes first, so a fault address can
// be matched to its routine. If the instruction completes, control falls through to the return of
// 1.
#define CORV_GUARDED(name, instruction)                                                                           \
    ".globl " #name "\n" CORV_LOCAL(name) ".globl " #name                                                         \
                                          "_fail\n" CORV_LOCAL(name##_fail) ".globl " #name                       \
                                                                            "_end\n" CORV_LOCAL(name##_end) #name \
        ":\n"                                                                                                     \
        "    " instruction                                                                                        \
        "\n"                                                                                                      \
        "    movl $1, %eax\n"                                                                                     \
        "    ret\n" #name                                                                                         \
        "_fail:\n"                                                                                                \
        "    xorl %eax, %eax\n"                                                                                   \
        "    ret\n" #name "_end:\n"

// File-scope asm takes no operands, so registers carry a single percent sign. XORPS changes only
// xmm0, which callers don't expect to be preserved.
__asm__(".text\n" CORV_GUARDED(corv_guarded_xorps, "xorps %xmm0, %xmm0") CORV_GUARDED(corv_guarded_ud2, "ud2"));
