# kestrel_test(NAME SOURCES ... LIBS ... [LABEL unit|integration|gui])
# One GoogleTest binary beside the code it tests; each case becomes a CTest entry.
if(KESTREL_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(kestrel_test name)
  if(NOT KESTREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestrel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 120
    TEST_PREFIX "${name}.")
endfunction()

# kestrel_fuzz(NAME SOURCES ... LIBS ... CORPUS folder)
# A fuzz entry (LLVMFuzzerTestOneInput in SOURCES): under clang a libFuzzer
# program NAME (configure with -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link for
# coverage of the libraries too), and with every compiler NAME_replay, which
# runs the committed corpus as the unit test NAME_replay.corpus.
function(kestrel_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  if(NOT KESTREL_BUILD_TESTS)
    return()
  endif()
  add_executable(${name}_replay ${F_SOURCES})
  target_link_libraries(${name}_replay PRIVATE ${F_LIBS} kestrel_fuzz_replay)
  add_test(NAME ${name}_replay.corpus COMMAND ${name}_replay ${F_CORPUS})
  set_tests_properties(${name}_replay.corpus PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
