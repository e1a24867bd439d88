# The installed package as a user meets it: the library built in BUILD is
# installed into a fresh prefix (nothing is rebuilt), the project in this
# folder finds it there and builds QUICKSTART (the README's smallest program)
# without setting a C++ standard, and the program runs and prints its
# estimate.
#
#   cmake -DBUILD=<oru's build folder> -DWORK=<scratch folder> -DQUICKSTART=<examples/quickstart.cpp>
#         -DGENERATOR=<generator> -DCXX=<C++ compiler> [-DLDFLAGS=<link flags>] -P consumer_test.cmake
#
# LDFLAGS are the link flags the library was built with: a library built with
# the sanitizers needs their run-time in the program that links it.
cmake_minimum_required(VERSION 3.25)

foreach(arg IN ITEMS BUILD WORK QUICKSTART GENERATOR CXX)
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

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
set(project_build "${WORK}/build")

step("Installing the library" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
step("Configuring the consumer project"
     ${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}" -B "${project_build}" -G "${GENERATOR}"
     -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_EXE_LINKER_FLAGS=${LDFLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
     -DQUICKSTART=${QUICKSTART})
step("Building the smallest program" ${CMAKE_COMMAND} --build "${project_build}")
step("Running the smallest program" "${project_build}/quickstart")
# The weighted mean of the four rows: 33.5 / 7.
string(FIND "${step_output}" "4.7857" at)
if(at LESS 0)
  message(FATAL_ERROR "The smallest program did not print its mean (4.7857):\n${step_output}")
endif()
file(REMOVE_RECURSE "${WORK}")
