# kzr_library(NAME DIR <dir> [DEPS ...])
# A static library of every .cpp in <dir> and its subfolders at any depth
# (globbed, so new files need no edit here), except those under tests/. Headers are included as "folder/Header.h" from the source root.
function(kzr_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "^${ARG_DIR}/(.*/)?tests/")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# kzr_tests(NAME DIR <dir> [TIMEOUT <s>] [SHARDS <label>=<filter> ...] [DEPS ...])
# One GoogleTest program of every *.cpp in <dir>, registered with CTest
# (fixtures such as the agent simulator start once per CTest entry).
# A program whose main runs its tests once per database engine
# (RunTestsPerEngine, RecordingMain) gets one entry per engine, NAME_sqlite
# and NAME_postgres, so that CTest runs the two engines side by side. Each
# SHARDS item (a GoogleTest filter, e.g. crash=CrashSafety.*) becomes an entry
# of its own, NAME_<label>[_<engine>]; NAME[_<engine>] runs every test that no
# shard names, so a new suite is never left out. An entry that runs no test
# fails. kzr_test_entries(NAME <var>) gives the entries' names.
function(kzr_tests name)
  cmake_parse_arguments(ARG "" "DIR;TIMEOUT" "DEPS;SHARDS" ${ARGN})
  if(NOT KZR_BUILD_TESTS)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_executable(${name} ${srcs})
  # A program with a main of its own (one process per engine, environments)
  # does not take GoogleTest's.
  set(own_main OFF)
  set(per_engine OFF)
  foreach(src ${srcs})
    file(STRINGS ${src} mains REGEX "^int main\\(")
    if(mains)
      set(own_main ON)
    endif()
    file(STRINGS ${src} engines REGEX "(RunTestsPerEngine|RecordingMain)\\(argc")
    if(engines)
      set(per_engine ON)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kzr_test_support kzr_test_program GTest::gtest)
  if(NOT own_main)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()

  set(engines "")
  if(per_engine)
    set(engines sqlite postgres)
  endif()
  set(shard_labels "")
  set(shard_filters "")
  set(rest_filter "")
  foreach(shard ${ARG_SHARDS})
    string(REGEX MATCH "^([a-z0-9_]+)=(.+)$" matched "${shard}")
    if(NOT matched)
      message(FATAL_ERROR "kzr_tests(${name}): shard '${shard}' is not <label>=<filter>")
    endif()
    list(APPEND shard_labels ${CMAKE_MATCH_1})
    list(APPEND shard_filters ${CMAKE_MATCH_2})
    if(rest_filter)
      string(APPEND rest_filter ":")
    endif()
    string(APPEND rest_filter ${CMAKE_MATCH_2})
  endforeach()

  set(env "KZR_SOURCE_DIR=${PROJECT_SOURCE_DIR};KZR_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:fast_unwind_on_malloc=0;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  set(entries "")
  # One pass per engine (or a single pass), each with the shards and the rest.
  set(engine_passes ${engines})
  if(NOT engine_passes)
    set(engine_passes "-")
  endif()
  foreach(engine ${engine_passes})
    set(suffix "")
    set(engine_env "")
    if(NOT engine STREQUAL "-")
      set(suffix "_${engine}")
      set(engine_env "KZR_TEST_DB_ENGINE=${engine}")
    endif()
    set(parts "")
    list(LENGTH shard_labels count)
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        list(GET shard_labels ${i} label)
        list(GET shard_filters ${i} filter)
        list(APPEND parts "${name}_${label}${suffix}|${filter}")
      endforeach()
      list(APPEND parts "${name}${suffix}|-${rest_filter}")
    else()
      list(APPEND parts "${name}${suffix}|")
    endif()
    foreach(part ${parts})
      string(REPLACE "|" ";" fields "${part}")
      list(GET fields 0 entry)
      list(LENGTH fields nfields)
      set(args --gtest_color=no)
      if(nfields GREATER 1)
        list(GET fields 1 filter)
        if(filter)
          list(APPEND args "--gtest_filter=${filter}")
        endif()
      endif()
      add_test(NAME ${entry} COMMAND ${name} ${args})
      # The programs given longer time-outs are the long ones: CTest starts
      # them first (a fresh build has no timings of its own yet).
      set_tests_properties(${entry} PROPERTIES TIMEOUT ${ARG_TIMEOUT} COST ${ARG_TIMEOUT} ENVIRONMENT "${env}")
      if(engine_env)
        set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT "${engine_env}")
      endif()
      if(count GREATER 0)
        set_property(TEST ${entry} PROPERTY FAIL_REGULAR_EXPRESSION "Running 0 tests from")
      endif()
      list(APPEND entries ${entry})
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY KZR_TEST_ENTRIES_${name} "${entries}")
endfunction()

# The CTest entries of a test program of kzr_tests (none when tests are off).
function(kzr_test_entries name out)
  get_property(entries GLOBAL PROPERTY KZR_TEST_ENTRIES_${name})
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# The test entries that time clients beside a crowd of hostile ones. One
# such crowd runs at a time (each keeps several cores busy, the more so
# under a sanitizer), beside the rest of the suite; they are started first,
# so that their turns one after another do not end the suite alone. Their
# allocation stacks are taken by the fast unwinder: the slow one, which the
# other tests keep so that leak suppressions see the frames of driver
# libraries, costs every allocation a walk of the stack, and there took
# most of the server's time (TLS sessions, connections opened and dropped).
# Every check of the sanitizers stays.
function(kzr_crowd_tests)
  foreach(entry ${ARGN})
    set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT
                 "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:fast_unwind_on_malloc=1")
    set_property(TEST ${entry} PROPERTY RESOURCE_LOCK hostile_crowd)
    set_property(TEST ${entry} PROPERTY COST 100000)
  endforeach()
endfunction()

# Appends environment settings (NAME=value ...) to every CTest entry of a
# kzr_tests program.
function(kzr_test_environment name)
  kzr_test_entries(${name} entries)
  foreach(entry ${entries})
    set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT ${ARGN})
  endforeach()
endfunction()

# A part that some tests need is missing: without KZR_REQUIRE_BROWSER_TESTS a
# warning, and those tests are not registered; with it (scripts/test) the
# configure fails. `install` is the command that installs the part.
function(kzr_missing_test_part what tests install)
  if(KZR_REQUIRE_BROWSER_TESTS)
    message(FATAL_ERROR "${what} is missing, so ${tests} cannot run. Install it with: ${install}")
  endif()
  message(WARNING "${what} is missing (install it with: ${install}): ${tests} are not registered")
endfunction()
