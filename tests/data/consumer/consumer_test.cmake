# The installed package as a user meets it: the library built in BUILD is
# installed into a fresh prefix (nothing is rebuilt), and the project in this
# folder finds it there without setting a C++ standard. It builds and runs the
# README's smallest program, which must be QUICKSTART word for word, and it
# builds one file that includes oru/oru.hpp and every other header installed
# under INCLUDEDIR/oru and INCLUDEDIR/oru_io, so that a header which needs
# anything that is not installed (a private header of src/) fails here.
#
#   cmake -DBUILD=<oru's build folder> -DWORK=<scratch folder> -DREADME=<README.md>
#         -DQUICKSTART=<examples/quickstart.cpp> -DINCLUDEDIR=<include folder under the prefix>
#         -DGENERATOR=<generator> -DCXX=<C++ compiler> [-DLDFLAGS=<link flags>] -P consumer_test.cmake
#
# LDFLAGS are the link flags the library was built with: a library built with
# the sanitizers needs their run-time in the programs that link it.
cmake_minimum_required(VERSION 3.25)

foreach(arg IN ITEMS BUILD WORK README QUICKSTART INCLUDEDIR GENERATOR CXX)
  if(NOT ${arg})
    message(FATAL_ERROR "consumer_test.cmake: give -D${arg}=...")
  endif()
endforeach()

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (exit ${rc}):\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# The body of the first C++ block after the README's heading `heading`.
function(readme_cpp_block heading out_var)
  file(READ "${README}" text)
  string(FIND "${text}" "${heading}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "${README} has no heading '${heading}'")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  set(fence "```cpp\n")
  string(FIND "${text}" "${fence}" open)
  if(open LESS 0)
    message(FATAL_ERROR "${README} shows no C++ program under '${heading}'")
  endif()
  string(LENGTH "${fence}" fence_length)
  math(EXPR open "${open} + ${fence_length}")
  string(SUBSTRING "${text}" ${open} -1 text)
  string(FIND "${text}" "```\n" close)
  if(close LESS 0)
    message(FATAL_ERROR "${README}: the C++ program under '${heading}' has no closing fence")
  endif()
  string(SUBSTRING "${text}" 0 ${close} text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
set(project_build "${WORK}/build")

# The README's smallest program is the one a user copies: it is built as the
# README shows it, and it is the example program of the same name.
readme_cpp_block("## Using the installed library" smallest)
file(READ "${QUICKSTART}" quickstart)
if(NOT smallest STREQUAL quickstart)
  message(FATAL_ERROR "The README's smallest program is not ${QUICKSTART}:\n${smallest}")
endif()
file(WRITE "${WORK}/quickstart.cpp" "${smallest}")

step("Installing the library" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")

# Every installed header, found in the installed tree so that a new header is
# covered without a change here; oru/oru.hpp first, as a user includes it.
set(include_root "${prefix}/${INCLUDEDIR}")
file(GLOB_RECURSE headers LIST_DIRECTORIES false RELATIVE "${include_root}"
     "${include_root}/oru/*.hpp" "${include_root}/oru/*.h"
     "${include_root}/oru_io/*.hpp" "${include_root}/oru_io/*.h")
list(SORT headers)
set(companion "${headers}")
list(FILTER companion INCLUDE REGEX "^oru_io/")
list(FIND headers "oru/oru.hpp" umbrella)
if(umbrella LESS 0 OR NOT companion)
  message(FATAL_ERROR "The installed tree ${include_root} lacks oru/oru.hpp or the oru_io headers")
endif()
list(REMOVE_ITEM headers "oru/oru.hpp")
set(all_headers "// Every installed header, in one translation unit.\n#include <oru/oru.hpp>\n")
foreach(header IN LISTS headers)
  string(APPEND all_headers "#include <${header}>\n")
endforeach()
string(APPEND all_headers [=[

// Linking needs both libraries: one function of each is called (never run).
int main(int argc, char**) {
  if (argc > 99) {
    (void)oru::read_csv("");
    (void)oru_io::read_sas("");
  }
}
]=])
file(WRITE "${WORK}/all_headers.cpp" "${all_headers}")

step("Configuring the consumer project"
     ${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}" -B "${project_build}" -G "${GENERATOR}"
     -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
     -DQUICKSTART=${WORK}/quickstart.cpp -DALL_HEADERS=${WORK}/all_headers.cpp)
step("Building the smallest program" ${CMAKE_COMMAND} --build "${project_build}" --target quickstart)
step("Running the smallest program" "${project_build}/quickstart")
# The weighted mean of the four rows: 33.5 / 7.
string(FIND "${step_output}" "4.7857" at)
if(at LESS 0)
  message(FATAL_ERROR "The smallest program did not print its mean (4.7857):\n${step_output}")
endif()
step("Building a program that includes every installed header"
     ${CMAKE_COMMAND} --build "${project_build}" --target all_headers)
file(REMOVE_RECURSE "${WORK}")
