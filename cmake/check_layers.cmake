# The include check: every header and source of the library may include its
# own layer and the layers below it, never one above (the layers and the
# files each holds are in OruLayers.cmake):
#
#   foundation -> frame -> core -> records -> engine -> fronts -> io -> root
#
# All public headers share one include root, so the compiler cannot refuse an
# include that runs up a layer; this script does. The build runs it for each
# layer before compiling that layer, and a file that includes a higher layer
# fails the build, naming the file, the line and both layers. Headers, sources
# and included fragments (.ipp, .inc ...) are all read. An include the check
# cannot follow fails the build too: one written through a macro, one that
# reaches a file of the tree the check does not read, and one that leaves
# include/oru/ and src/.
#
#   cmake -DROOT=<source dir> [-DLAYER=<layer>] [-DSTAMP=<file>] -P check_layers.cmake
#
# ROOT is the folder that holds include/oru/ and src/; LAYER limits the check
# to the files of one layer (all layers without it); STAMP is touched when
# the check passes, so the build reruns it only when a file of the layer
# changes.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/OruLayers.cmake")

if(NOT ROOT)
  message(FATAL_ERROR "check_layers.cmake: give -DROOT=<the folder that holds include/oru and src>")
endif()
if(STAMP)
  file(REMOVE "${STAMP}")
endif()

# The line number of the first line of `file` that equals `line`.
function(line_number_of file line out)
  file(READ "${file}" content)
  string(FIND "${content}" "${line}" at)
  set(${out} 0 PARENT_SCOPE)
  if(at LESS 0)
    return()
  endif()
  string(SUBSTRING "${content}" 0 ${at} before)
  string(REGEX MATCHALL "\n" newlines "${before}")
  list(LENGTH newlines n)
  math(EXPR n "${n} + 1")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

oru_layer_files("${ROOT}" files)
# Every file the check reads, by its path relative to include/oru/ or src/: an
# include that reaches a file of the tree outside this list (a fragment with
# another extension) is refused, since the includes inside it go unchecked.
foreach(file IN LISTS files)
  oru_layer_path("${ROOT}" "${file}" rel)
  set("read_${rel}" TRUE)
endforeach()

set(problems "")
set(checked 0)
foreach(file IN LISTS files)
  oru_layer_path("${ROOT}" "${file}" rel)
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  oru_layer_of("${rel}" layer)
  if(NOT layer)
    # The build refuses such a file when it configures; a check of one layer
    # leaves it to that.
    if(NOT LAYER)
      list(APPEND problems "${shown}: no layer holds this file (give it one in cmake/OruLayers.cmake)")
    endif()
    continue()
  endif()
  if(LAYER AND NOT layer STREQUAL LAYER)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  list(FIND ORU_LAYERS "${layer}" rank)
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include" "" written "${line}")
    string(STRIP "${written}" written)
    # Resolved as the compiler does: a quoted name beside the including file
    # first, then, quoted or in angle brackets, on the include path (include/,
    # the generated headers, src/); a name found on none of them is a
    # standard or third-party header.
    set(search "")
    if(written MATCHES "^\"([^\"]+)\"[ \t]*(//.*|/\\*.*)?$")
      set(name "${CMAKE_MATCH_1}")
      set(written "\"${name}\"")
      set(search "${dir}")
    elseif(written MATCHES "^<([^>]+)>[ \t]*(//.*|/\\*.*)?$")
      set(name "${CMAKE_MATCH_1}")
      set(written "<${name}>")
    else()
      # A macro, or a name the check cannot take apart: it cannot tell which
      # file this is, so it cannot tell its layer either.
      line_number_of("${file}" "${line}" at)
      list(APPEND problems "${shown}:${at}: includes ${written}, which the check cannot read (name the header itself, in quotes or angle brackets)")
      continue()
    endif()
    list(APPEND search "${ROOT}/include" "${ROOT}/src")
    set(found "")
    foreach(base IN LISTS search)
      if(EXISTS "${base}/${name}" AND NOT IS_DIRECTORY "${base}/${name}")
        cmake_path(SET found NORMALIZE "${base}/${name}")
        break()
      endif()
    endforeach()
    set(target "")
    if(found)
      oru_layer_path("${ROOT}" "${found}" target)
      if(NOT target)
        line_number_of("${file}" "${line}" at)
        list(APPEND problems "${shown}:${at}: includes ${written}, which no layer holds (only the files under include/oru/ and src/ belong to one)")
        continue()
      endif()
      if(NOT DEFINED "read_${target}")
        line_number_of("${file}" "${line}" at)
        list(APPEND problems "${shown}:${at}: includes ${written}, which the check does not read (give it one of the extensions of ORU_LAYER_EXTENSIONS in cmake/OruLayers.cmake)")
        continue()
      endif()
    elseif(name MATCHES "^oru/(.+)$")
      # A header the build generates (oru/version.hpp): its layer by its name.
      set(target "${CMAKE_MATCH_1}")
    else()
      continue()  # a standard or third-party header
    endif()
    oru_layer_of("${target}" target_layer)
    if(NOT target_layer)
      line_number_of("${file}" "${line}" at)
      list(APPEND problems "${shown}:${at}: includes ${written}, which no layer holds (give it one in cmake/OruLayers.cmake)")
      continue()
    endif()
    list(FIND ORU_LAYERS "${target_layer}" target_rank)
    if(target_rank GREATER rank)
      line_number_of("${file}" "${line}" at)
      list(APPEND problems
           "${shown}:${at}: includes ${written}, of the ${target_layer} layer, from the ${layer} layer below it")
    endif()
  endforeach()
endforeach()

if(LAYER AND checked EQUAL 0)
  list(APPEND problems "the ${LAYER} layer holds no file; the layers are: ${ORU_LAYERS}")
endif()
if(problems)
  list(JOIN problems "\n  " text)
  list(JOIN ORU_LAYERS " < " order)
  message(FATAL_ERROR "An include runs up a layer (a file may include only its own layer and the layers "
                      "below it: ${order}):\n  ${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
