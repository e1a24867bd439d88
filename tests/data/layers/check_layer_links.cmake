# The layers at link time: no layer's objects call a function (or read a
# variable) that only a layer above it defines. The include check cannot see
# this: a declaration in a low layer's header may be defined by a higher one.
#
#   cmake -DNM=<nm> -DOBJECTS=<folder with one <layer>.objects file per layer> -P check_layer_links.cmake
#
# Each <layer>.objects file lists the object files of that layer, one a line
# (the build writes them). A symbol counts for the lowest layer that defines it.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/OruLayers.cmake")

if(NOT NM OR NOT OBJECTS)
  message(FATAL_ERROR "check_layer_links.cmake: give -DNM=<nm> -DOBJECTS=<folder of the layers' object lists>")
endif()

# Sets `out` to the symbols of the layer's objects: defined ones with
# --defined-only, else the ones they use and do not define.
function(layer_symbols layer option out)
  file(STRINGS "${OBJECTS}/${layer}.objects" objects)
  if(NOT objects)
    message(FATAL_ERROR "the ${layer} layer lists no object file in ${OBJECTS}/${layer}.objects")
  endif()
  execute_process(COMMAND "${NM}" ${option} ${objects} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on the ${layer} layer:\n${err}")
  endif()
  if(option STREQUAL "--defined-only")
    # Global symbols only: code, data, read-only data, bss, weak and unique ones.
    string(REGEX MATCHALL "[0-9a-fA-F]+ [TDBRVWGSiu] [^\n]+" lines "${text}")
    list(TRANSFORM lines REPLACE "^[0-9a-fA-F]+ . " "")
  else()
    string(REGEX MATCHALL "U [^\n]+" lines "${text}")
    list(TRANSFORM lines REPLACE "^U " "")
  endif()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(rank 0)
foreach(layer IN LISTS ORU_LAYERS)
  layer_symbols(${layer} --defined-only defined)
  foreach(symbol IN LISTS defined)
    if(NOT DEFINED "rank_of_${symbol}")
      set("rank_of_${symbol}" ${rank})
    endif()
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

find_program(CXXFILT c++filt)
set(problems "")
set(rank 0)
foreach(layer IN LISTS ORU_LAYERS)
  layer_symbols(${layer} --undefined-only used)
  foreach(symbol IN LISTS used)
    if(NOT DEFINED "rank_of_${symbol}")
      continue()  # from outside the library
    endif()
    set(defined_at "${rank_of_${symbol}}")
    if(defined_at GREATER rank)
      list(GET ORU_LAYERS ${defined_at} above)
      set(name "${symbol}")
      if(CXXFILT)
        execute_process(COMMAND "${CXXFILT}" "${symbol}" OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE)
      endif()
      list(APPEND problems "the ${layer} layer uses ${name}, which only the ${above} layer above it defines")
    endif()
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  list(JOIN ORU_LAYERS " < " order)
  message(FATAL_ERROR "A layer calls up at link time (a layer may use only what it and the layers below it "
                      "define: ${order}):\n  ${text}")
endif()
