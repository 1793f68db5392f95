# The one version of Corvellanite. The plug-in's information string,
# `corvellanite --version`, the change log's first entry and the packages'
# names are all made from these three lines.
set(CORV_VERSION_NUMBER 0.05)
set(CORV_VERSION_STAGE alpha)  # alpha, beta, or empty for a release
set(CORV_VERSION_STAGE_NUMBER 2)

# The forms each reader needs:
#   CORV_VERSION         0.05α2       UTF-8, what people read
#   CORV_VERSION_DEBIAN  0.05~alpha2  sorts before 0.05 in dpkg
#   CORV_VERSION_FILE    0.05-alpha2  ASCII, for file names
#   CORV_VERSION_C_UTF8, CORV_VERSION_C_CP932  C string literals (the plug-in
#     speaks code page 932 to its host)
if(CORV_VERSION_STAGE STREQUAL "")
  set(utf8 "")
  set(cp932 "")
elseif(CORV_VERSION_STAGE STREQUAL "alpha")
  set(utf8 "\\xce\\xb1")
  set(cp932 "\\x83\\xbf")
elseif(CORV_VERSION_STAGE STREQUAL "beta")
  set(utf8 "\\xce\\xb2")
  set(cp932 "\\x83\\xc0")
else()
  message(FATAL_ERROR "CORV_VERSION_STAGE must be alpha, beta or empty, not ${CORV_VERSION_STAGE}")
endif()
if(CORV_VERSION_STAGE STREQUAL "")
  set(CORV_VERSION ${CORV_VERSION_NUMBER})
  set(CORV_VERSION_DEBIAN ${CORV_VERSION_NUMBER})
  set(CORV_VERSION_FILE ${CORV_VERSION_NUMBER})
  set(CORV_VERSION_C_UTF8 "\"${CORV_VERSION_NUMBER}\"")
  set(CORV_VERSION_C_CP932 "\"${CORV_VERSION_NUMBER}\"")
else()
  if(CORV_VERSION_STAGE STREQUAL "alpha")
    set(greek "α")
  else()
    set(greek "β")
  endif()
  set(CORV_VERSION ${CORV_VERSION_NUMBER}${greek}${CORV_VERSION_STAGE_NUMBER})
  set(CORV_VERSION_DEBIAN ${CORV_VERSION_NUMBER}~${CORV_VERSION_STAGE}${CORV_VERSION_STAGE_NUMBER})
  set(CORV_VERSION_FILE ${CORV_VERSION_NUMBER}-${CORV_VERSION_STAGE}${CORV_VERSION_STAGE_NUMBER})
  # Split literals: a hex escape would swallow a following digit.
  set(CORV_VERSION_C_UTF8 "\"${CORV_VERSION_NUMBER}\" \"${utf8}\" \"${CORV_VERSION_STAGE_NUMBER}\"")
  set(CORV_VERSION_C_CP932 "\"${CORV_VERSION_NUMBER}\" \"${cp932}\" \"${CORV_VERSION_STAGE_NUMBER}\"")
endif()

# In script mode, prints one form: cmake -DPRINT=FILE -P cmake/Version.cmake
# (TEXT for CORV_VERSION itself).
set(CORV_VERSION_TEXT ${CORV_VERSION})
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED PRINT)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${CORV_VERSION_${PRINT}}")
endif()
