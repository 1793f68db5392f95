# The Linux installation and its Debian package (CPack's DEB generator):
#
#   /usr/bin/corvellanite                     the host, its tuning page built in
#   /usr/lib/<multiarch>/corvellanite/Corvellanite.auf
#                                             the plug-in, found from bin/
#   /usr/share/man/man1/corvellanite.1.gz     from `corvellanite --help` (help2man)
#   /usr/share/doc/corvellanite/              copyright, change logs, readmes
#
# tools/package.sh builds it with the Windows zips.

# CORV_PACKAGE (tools/package.sh) makes the files only the package needs (the
# readmes, the change logs, the manual page) part of every build; otherwise
# they are made by the target corvellanite_package_files, or by the install.
option(CORV_PACKAGE "Build the files of the package with every build" OFF)

set(CORV_DOCDIR share/doc/corvellanite)
set(CORV_MAINTAINER "The Corvellanite developers <corvellanite@example.org>" CACHE STRING
  "The Debian package's maintainer and the change log's signer")
set(pkg ${CMAKE_BINARY_DIR}/package)
set(src ${PROJECT_SOURCE_DIR}/packaging)
if(NOT CORV_PACKAGE)
  # The install's first step.
  install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} --build \"${CMAKE_BINARY_DIR}\" --target corvellanite_package_files)")
endif()

# The change log's newest entry must be this version, so that neither can be
# released without the other.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG versions REGEX "^[0-9]" ENCODING UTF-8)
list(GET versions 0 newest)
if(NOT newest STREQUAL CORV_VERSION)
  message(FATAL_ERROR "CHANGELOG's newest entry is ${newest}, the version (cmake/Version.cmake) is ${CORV_VERSION}")
endif()

# Dated by SOURCE_DATE_EPOCH where it is set (tools/package.sh: the commit's
# date), so that the same commit gives the same package.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP copyright_year "%Y" UTC)
configure_file(${src}/changelog.Debian.in ${pkg}/changelog.Debian @ONLY)

# The copyright file in Debian's machine-readable form, its licence text taken
# from LICENSE, past its title and copyright line.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REPLACE "\n" ";" licence_lines "${licence}")
set(CORV_LICENSE_TEXT "")
foreach(line IN LISTS licence_lines)
  if(line STREQUAL "")
    string(APPEND CORV_LICENSE_TEXT " .\n")
  else()
    string(APPEND CORV_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
configure_file(${src}/copyright.in ${pkg}/copyright @ONLY)
set(CORV_PLUGIN_PATH /usr/${CORV_INSTALL_PLUGINDIR}/Corvellanite.auf)
configure_file(${src}/corvellanite.h2m.in ${pkg}/corvellanite.h2m @ONLY)

# The readmes' settings tables come from the plug-in's own table, through
# `corvellanite info`.
set(readmes ${pkg}/readme-en.txt ${pkg}/readme-ja.txt)
add_custom_command(
  OUTPUT ${readmes}
  COMMAND $<TARGET_FILE:corvellanite> info --plugin $<TARGET_FILE:corvellanite_plugin> > ${pkg}/info.txt
  COMMAND ${CMAKE_COMMAND} -DINFO=${pkg}/info.txt -DVERSION=${CORV_VERSION} -DVERSION_FILE=${CORV_VERSION_FILE}
          -DPLUGINDIR=/usr/${CORV_INSTALL_PLUGINDIR} -DIN=${src}/readme-en.txt.in -DOUT=${pkg}/readme-en.txt -P ${src}/MakeReadme.cmake
  COMMAND ${CMAKE_COMMAND} -DINFO=${pkg}/info.txt -DVERSION=${CORV_VERSION} -DVERSION_FILE=${CORV_VERSION_FILE}
          -DPLUGINDIR=/usr/${CORV_INSTALL_PLUGINDIR} -DIN=${src}/readme-ja.txt.in -DOUT=${pkg}/readme-ja.txt -P ${src}/MakeReadme.cmake
  DEPENDS corvellanite corvellanite_plugin ${src}/MakeReadme.cmake ${src}/readme-en.txt.in ${src}/readme-ja.txt.in
  COMMENT "Writing the readmes"
  VERBATIM)

add_custom_command(
  OUTPUT ${pkg}/changelog.gz ${pkg}/changelog.Debian.gz
  COMMAND gzip -9n < ${PROJECT_SOURCE_DIR}/CHANGELOG > ${pkg}/changelog.gz
  COMMAND gzip -9n < ${pkg}/changelog.Debian > ${pkg}/changelog.Debian.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG ${pkg}/changelog.Debian
  VERBATIM)
set(package_files ${readmes} ${pkg}/changelog.gz ${pkg}/changelog.Debian.gz)

# The manual page, from the host's --help and --version.
find_program(CORV_HELP2MAN help2man)
if(CORV_HELP2MAN)
  add_custom_command(
    OUTPUT ${pkg}/corvellanite.1.gz
    COMMAND ${CORV_HELP2MAN} --no-info --locale=C.UTF-8 --section=1
            --name "cancel echoes (ghosts) in the luma of 720 x 480 video"
            --include=${pkg}/corvellanite.h2m --output=${pkg}/corvellanite.1 $<TARGET_FILE:corvellanite>
    COMMAND gzip -9nf ${pkg}/corvellanite.1
    DEPENDS corvellanite ${pkg}/corvellanite.h2m
    COMMENT "Writing the manual page"
    VERBATIM)
  list(APPEND package_files ${pkg}/corvellanite.1.gz)
  install(FILES ${pkg}/corvellanite.1.gz DESTINATION share/man/man1)
elseif(CORV_PACKAGE)
  message(FATAL_ERROR "help2man not found: the package needs it for the manual page (tools/setup.sh installs it)")
endif()
if(CORV_PACKAGE)
  add_custom_target(corvellanite_package_files ALL DEPENDS ${package_files})
else()
  add_custom_target(corvellanite_package_files DEPENDS ${package_files})
endif()

install(TARGETS corvellanite RUNTIME DESTINATION ${CORV_INSTALL_BINDIR})
# A plug-in is loaded, never run: not executable, as Debian wants of shared objects.
install(TARGETS corvellanite_plugin LIBRARY DESTINATION ${CORV_INSTALL_PLUGINDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The capture-file module, loaded by the host on its first capture file.
install(TARGETS corvellanite_media LIBRARY DESTINATION ${CORV_INSTALL_PLUGINDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${pkg}/copyright ${pkg}/changelog.gz ${pkg}/changelog.Debian.gz ${readmes}
  DESTINATION ${CORV_DOCDIR})
# The package is not meant for Debian's archive: there is no bug to close.
install(FILES ${src}/lintian-overrides DESTINATION share/lintian/overrides RENAME corvellanite)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvellanite)
set(CPACK_PACKAGE_VERSION ${CORV_VERSION_DEBIAN})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${CORV_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "echo (ghost) canceller for analog video captures")
# CPack puts the summary on the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvellanite cancels echoes, the delayed and attenuated copies of the picture
left by multipath analog reception, in the luma of 720 x 480 interlaced video.
.
This package holds the Linux build of the Corvellanite.auf plug-in and
corvellanite, the command-line host that runs it on YUV4MPEG2 video: it
filters clips (alone or in an ffmpeg pipeline), previews frames, simulates
echoes, estimates the echo taps of a clip and serves a local page to tune the
settings live.")
include(CPack)
