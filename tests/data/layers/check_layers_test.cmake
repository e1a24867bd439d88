# The include check run on a small tree (tree/): an include that runs up a
# layer is reported with its file, its line and both layers, whether it is
# written from the include root, from src/, relative to the file or in angle
# brackets (<oru/...> and a src/ header alike), and whether it sits in a
# header or in an included fragment (.ipp); includes of the file's own layer
# or a lower one are not, nor standard headers that share a name with a
# folder of src/; a file that no layer holds is reported; an include the
# check cannot follow is refused: a macro, a file of the tree it does not
# read (.def) and a file outside include/oru/ and src/. A check of one layer
# reports that layer's files only, and a layer whose includes all point down
# passes and leaves its stamp.
#
#   cmake -DCHECK=<cmake/check_layers.cmake> -DTREE=<this folder>/tree -DWORK=<scratch folder>
#         -P check_layers_test.cmake
#
# Each case is "layer|outcome|text": the check of that layer ("all": every
# layer) must fail and report the text ("fail"), must not report it
# ("none"), or must pass ("pass").
cmake_minimum_required(VERSION 3.25)
set(up_angle "include/oru/frame/table.hpp:3: includes <oru/io/files.hpp>, of the io layer, from the frame layer below it")
set(up_src "src/core/sample_state.hpp:3: includes \"engine/kernel.hpp\", of the engine layer, from the core layer below it")
set(up_relative "src/detail/helper.hpp:3: includes \"../core/sample_state.hpp\", of the core layer, from the foundation layer below it")
set(up_root "src/engine/kernel.hpp:2: includes \"oru/estimation/base.hpp\", of the fronts layer, from the engine layer below it")
set(orphan "src/newthing/orphan.hpp: no layer holds this file")
set(up_angle_src "src/core/angle.hpp:3: includes <engine/kernel.hpp>, of the engine layer, from the core layer below it")
set(up_fragment "src/detail/helper_impl.ipp:2: includes \"engine/kernel.hpp\", of the engine layer, from the foundation layer below it")
set(macro "src/engine/generated.hpp:3: includes ORU_KERNEL_HEADER, which the check cannot read")
set(unread "src/engine/tables.hpp:2: includes \"tables.def\", which the check does not read")
set(outside "src/engine/outside.hpp:2: includes \"../../outside/thing.hpp\", which no layer holds")
set(cases
  "all|fail|${up_angle}" "all|fail|${up_src}" "all|fail|${up_relative}" "all|fail|${up_root}" "all|fail|${orphan}"
  "all|fail|${up_angle_src}" "all|fail|${up_fragment}" "all|fail|${macro}" "all|fail|${unread}" "all|fail|${outside}"
  # Same layer, lower layers, relative and from src/, a fragment with a
  # comment after it, standard headers: all allowed.
  "all|none|include/oru/frame/table.hpp:2" "all|none|include/oru/io/files.hpp" "all|none|src/engine/kernel.hpp:3"
  "all|none|src/engine/kernel.hpp:4" "all|none|src/engine/kernel_other.hpp" "all|none|include/oru/value.hpp"
  "all|none|src/core/angle.hpp:2" "all|none|src/core/angle.hpp:4" "all|none|src/detail/helper.hpp:4"
  "all|none|src/regex/pattern.hpp"
  "core|fail|${up_angle_src}" "core|none|${up_fragment}"
  "frame|fail|${up_angle}" "frame|none|${up_root}" "frame|none|${orphan}"
  "io|pass|")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 layer)
  list(GET parts 1 outcome)
  list(LENGTH parts n)
  set(text "")
  if(n GREATER 2)
    list(GET parts 2 text)
  endif()
  set(stamp "${WORK}/${layer}.checked")
  file(REMOVE "${stamp}")
  set(args -DROOT=${TREE} -DSTAMP=${stamp})
  if(NOT layer STREQUAL "all")
    list(APPEND args -DLAYER=${layer})
  endif()
  file(MAKE_DIRECTORY "${WORK}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  string(FIND "${out}" "${text}" at)
  if(outcome STREQUAL "fail" AND (rc EQUAL 0 OR at LESS 0 OR EXISTS "${stamp}"))
    list(APPEND failures "check of ${layer}: expected a failure reporting\n    ${text}\n  got (exit ${rc}):\n${out}")
  elseif(outcome STREQUAL "none" AND NOT at LESS 0)
    list(APPEND failures "check of ${layer}: reported an allowed include\n    ${text}")
  elseif(outcome STREQUAL "pass" AND (NOT rc EQUAL 0 OR NOT EXISTS "${stamp}"))
    list(APPEND failures "check of ${layer}: expected it to pass and leave its stamp; got (exit ${rc}):\n${out}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
