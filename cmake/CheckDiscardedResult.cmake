# cmake -DCXX=<compiler> -DSRC=<src folder> -DSNIPPET=<file> -DCASES=<n> -P CheckDiscardedResult.cmake
# Compiles SNIPPET as the build does (warnings are errors): cleanly without CASE, and refused
# with a nodiscard warning for each of the CASES numbered 1..n, each of which drops a result.
set(flags -std=c++23 -fsyntax-only -Wall -Wextra -Werror -I${SRC})

execute_process(COMMAND ${CXX} ${flags} ${SNIPPET} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the clean uses do not compile:\n${err}")
endif()

foreach(n RANGE 1 ${CASES})
  execute_process(COMMAND ${CXX} ${flags} -DCASE=${n} ${SNIPPET}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "nodiscard")
    message(FATAL_ERROR "case ${n}: a dropped result was not refused:\n${err}")
  endif()
endforeach()
message(STATUS "dropped results refused in ${CASES} cases")
