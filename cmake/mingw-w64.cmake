# Windows with Debian's mingw-w64, for the target named by CORV_MINGW_TRIPLET:
# the win32 thread model, so that no winpthread DLL is needed, and the
# runtime linked into every program and library, so that nothing but system
# DLLs need be found beside them. Included by the per-target toolchain files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${CORV_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${CORV_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${CORV_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CORV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
