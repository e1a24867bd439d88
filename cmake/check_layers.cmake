# The include check: every header and source of the library may include its
# own layer and the layers below it, never one above (the layers and the
# files each holds are in OruLayers.cmake):
#
#   foundation -> frame -> core -> records -> engine -> fronts -> io -> root
#
# All public headers share one include root, so the compiler cannot refuse an
# include that runs up a layer; this script does. The build runs it for each
# layer before compiling that layer, and a file that includes a higher layer
# fails the build, naming the file, the line and both layers.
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
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    set(target "")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" written "${line}")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name "${CMAKE_MATCH_1}")
      # Resolved as the compiler does: beside the including file first, then
      # on the include path (include/, the generated headers, src/).
      if(EXISTS "${dir}/${name}")
        cmake_path(SET resolved NORMALIZE "${dir}/${name}")
        oru_layer_path("${ROOT}" "${resolved}" target)
      elseif(name MATCHES "^oru/(.+)$")
        set(target "${CMAKE_MATCH_1}")
      elseif(EXISTS "${ROOT}/src/${name}")
        set(target "${name}")
      endif()
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<oru/([^>]+)>")
      set(target "${CMAKE_MATCH_1}")
    endif()
    if(NOT target)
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
