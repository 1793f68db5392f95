# Builds the page into the program: index.html with tune.css and tune.js put
# in place of their markers, written out as a byte array.
# Called as: cmake -DPAGE_DIR=... -DOUTPUT=... -P EmbedPage.cmake
file(READ ${PAGE_DIR}/index.html page)
file(READ ${PAGE_DIR}/tune.css style)
file(READ ${PAGE_DIR}/tune.js script)
foreach(marker "/*@tune.css@*/" "/*@tune.js@*/")
  string(FIND "${page}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html lacks the marker ${marker}")
  endif()
endforeach()
string(REPLACE "/*@tune.css@*/" "${style}" page "${page}")
string(REPLACE "/*@tune.js@*/" "${script}" page "${page}")
file(WRITE ${OUTPUT}.page "${page}")
file(READ ${OUTPUT}.page hex HEX)
file(REMOVE ${OUTPUT}.page)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',)){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from tune/page by EmbedPage.cmake; edit the page, not this file.\n"
  "#include \"tune/Page.h\"\n\n"
  "namespace corv::tune {\n\n"
  "const char kTunePage[] = {\n${bytes}'\\0'};\n"
  "const size_t kTunePageSize = ${size};\n\n"
  "}  // namespace corv::tune\n")
# Unchanged output keeps its time stamp, so nothing is recompiled for nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.tmp ${OUTPUT})
file(REMOVE ${OUTPUT}.tmp)
