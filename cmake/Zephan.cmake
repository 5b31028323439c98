# Shared build conventions: warnings, ccache, mold, and helpers for libraries and tests.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM AND NOT ZEPHAN_FUZZ)
  add_link_options(-fuse-ld=mold)
endif()
add_compile_options(-Wall -Wextra)

option(ZEPHAN_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ZEPHAN_FUZZ)
  # Every library is instrumented so the fuzzers see coverage inside them.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zephan_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library whose include root is the top of the tree, so headers are included
# as "platform/base/Archive.h".
function(zephan_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_PUBLIC_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS})
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()

# zephan_test(name LABEL label SOURCES ... [DEPS ...] [ENV ...])
# One GoogleTest binary registered with CTest under the subsystem's label.
function(zephan_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ZEPHAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # A private runtime and settings folder per run of the test program, in the temporary folder:
  # nothing is written into the build tree, which another run of the suite may be using.
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run_in_own_folder.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
endfunction()

# zephan_test_share(name binary LABEL label FILTER filter)
# Another CTest entry for a share of an existing test binary's cases (a GoogleTest filter), so
# that a binary of long window runs stays within the time limit of one test and its shares run
# side by side.
function(zephan_test_share name binary)
  cmake_parse_arguments(ARG "" "LABEL;FILTER" "" ${ARGN})
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run_in_own_folder.sh $<TARGET_FILE:${binary}>
    --gtest_filter=${ARG_FILTER})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# zephan_installed_programs(out)
# Every program and shared library of the source folders added so far (not the tests', fuzz or
# bench ones): what the install copies, for a target that installs the build tree and so needs
# them built, also in a build tree where only that target was asked for.
function(zephan_installed_programs out)
  set(programs)
  get_property(dirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  list(FILTER dirs EXCLUDE REGEX "/(tests|fuzz|bench)(/|$)")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        list(APPEND programs ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

# zephan_board_library_beside(target)
# The board library stand-in is loaded from the program's own folder. The copy beside `target`
# is a target of its own, so that a change to the library alone still reaches the program (a
# copy made after the program's link would stay stale).
function(zephan_board_library_beside target)
  add_custom_target(${target}_board_library
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:board_library> $<TARGET_FILE_DIR:${target}>/)
  add_dependencies(${target}_board_library board_library)
  add_dependencies(${target} ${target}_board_library)
endfunction()

# The installed program root (see cmake/ZephanInstall.cmake). The programs find each other and
# their data through these folders relative to their own, so they stay the same here and in
# the build tree where it matters.
set(ZEPHAN_INSTALL_BINDIR bin)
set(ZEPHAN_INSTALL_CFAO CFAO)
set(ZEPHAN_INSTALL_PILOTE PILOTE)
set(ZEPHAN_INSTALL_PILOTE_DATA PILOTE/DONNEES)
set(ZEPHAN_INSTALL_SAMPLES EXEMPLES)
