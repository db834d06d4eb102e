# Writes the CTest file of a test program with one test per test suite: run
# after each build of the program (see tolv_gtests in tests/CMakeLists.txt).
#   -D TEST_PROGRAM=<path> -D TEST_NAME=<target> -D CTEST_FILE=<path>
#   -D TEST_DIR=<working directory> -D TEST_TIMEOUT=<seconds>
#   -D TEST_ENVIRONMENT=<NAME=VALUE entries separated by |>
execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_DIR}"
                TIMEOUT 60
                RESULT_VARIABLE status
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot;
  # a parameterised one carries a comment after it.
  if(line MATCHES "^Running main")
    continue()
  endif()
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${TEST_NAME}:${suite}")
    string(APPEND script
           "add_test([==[${name}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_DIR}]==]"
           " TIMEOUT ${TEST_TIMEOUT}")
    if(TEST_ENVIRONMENT)
      string(REPLACE "|" ";" environment "${TEST_ENVIRONMENT}")
      string(APPEND script " ENVIRONMENT [==[${environment}]==]")
    endif()
    string(APPEND script ")\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
