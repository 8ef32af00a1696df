# Helpers that give every package the same shape: one library named after its path,
# one GoogleTest executable beside it.

set(TAVIK_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

# tavik_library(<name> [SOURCES ...] [DEPS ...])
# A package without sources becomes an INTERFACE library.
# A package's internals are its own: a library may depend on `<root>_internal_*` only when its
# own name starts with that root (`async_fs` on `async_internal_event_loop`, not
# `tavik_internal_fsx`). Everyone else goes through the root's public headers and targets.
# Test helpers under testing/ (`testing_*`) may reach inside, like tests and benchmarks.
function(tavik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^([A-Za-z0-9]+)_internal_")
      set(root "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^testing_" AND NOT name STREQUAL root AND NOT name MATCHES "^${root}_")
        message(FATAL_ERROR "${name} depends on ${dep}, an internal package of ${root}; "
                            "depend on ${root} and include its public headers instead")
      endif()
    endif()
  endforeach()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${TAVIK_WARNINGS})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tavik_test(<package> SOURCES ... [DEPS ...] [FAKE_TOOLCHAIN])
# Builds <package>_test, linked with the package itself and GoogleTest's main.
# FAKE_TOOLCHAIN: the tests run the toolchain stand-ins of testing/fake_toolchain, found first on
# PATH, and read their run log (testing/fake_toolchain/fake_toolchain.h).
function(tavik_test package)
  cmake_parse_arguments(ARG "FAKE_TOOLCHAIN" "" "SOURCES;DEPS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${package}_test ${ARG_SOURCES})
  target_compile_options(${package}_test PRIVATE ${TAVIK_WARNINGS})
  target_include_directories(${package}_test PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${package}_test PRIVATE ${package} ${ARG_DEPS} GTest::gmock
                        GTest::gtest_main Threads::Threads)
  target_compile_definitions(${package}_test PRIVATE
                             TAVIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             TAVIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${package}_test DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                       PROPERTIES TIMEOUT 300)
  if(ARG_FAKE_TOOLCHAIN)
    target_link_libraries(${package}_test PRIVATE testing_fake_toolchain)
    # Set after discovery on the discovered tests: a list-valued property would not survive
    # being handed through the discovery. The model keys are dummies that children must not
    # receive.
    set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${package}_test_environment.cmake")
    file(WRITE "${env_file}"
         "set_tests_properties(\${${package}_test_TESTS} PROPERTIES\n"
         "  ENVIRONMENT \"TAVIK_FAKE_TOOLCHAIN_LOG_DIR=${PROJECT_BINARY_DIR}/fake_toolchain_logs;"
         "OPENAI_API_KEY=not-a-key;OPENROUTER_API_KEY=not-a-key\"\n"
         "  ENVIRONMENT_MODIFICATION "
         "\"PATH=path_list_prepend:${PROJECT_SOURCE_DIR}/testing/fake_toolchain/bin\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
  endif()
endfunction()

# tavik_executable(<name> SOURCES ... [DEPS ...])
function(tavik_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVIK_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# tavik_fuzzer(<name> UNDER_TEST <library> ... SOURCES ... [DEPS ...])
# A libFuzzer target, built only when TAVIK_FUZZ is on. The libraries under test carry the
# coverage instrumentation that guides the fuzzer; the fuzzer's own sources are linked with
# libFuzzer's driver, which supplies main.
function(tavik_fuzzer name)
  cmake_parse_arguments(ARG "" "" "UNDER_TEST;SOURCES;DEPS" ${ARGN})
  if(NOT TAVIK_FUZZ)
    return()
  endif()
  # Deferred to the end of the project, so a library may be defined after the fuzzer (in a
  # subdirectory read later); a deferred call reads its variables when it runs, so the call
  # is written out with the name in place.
  foreach(library IN LISTS ARG_UNDER_TEST)
    cmake_language(EVAL CODE "
      cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\"
                     CALL target_compile_options ${library} PRIVATE -fsanitize=fuzzer-no-link)")
  endforeach()
  tavik_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_UNDER_TEST} ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
