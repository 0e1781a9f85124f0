# Helpers shared by the deliverables, the test areas and the benchmarks.

set_property(GLOBAL PROPERTY WQ_EXPORTED_TARGETS "")

# wq_export_library(<target>): installs the library into the wqsdk export set, so that
# find_package(wqslam) / find_package(wqsdk) / find_package(fqslam-...) can link it.
function(wq_export_library target)
  install(TARGETS ${target} EXPORT wqTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set_property(GLOBAL APPEND PROPERTY WQ_EXPORTED_TARGETS ${target})
endfunction()

# wq_install_package(): writes one config file per exported library name. All of them load the
# same export file, so linking any one brings the libraries it depends on.
function(wq_install_package)
  get_property(targets GLOBAL PROPERTY WQ_EXPORTED_TARGETS)
  if(NOT targets)
    return()
  endif()
  include(CMakePackageConfigHelpers)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/wq)
  install(EXPORT wqTargets NAMESPACE wq:: DESTINATION ${cmake_dir})
  foreach(t IN LISTS targets)
    set(WQ_PACKAGE_TARGET ${t})
    configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/wqPackageConfig.cmake.in
        ${CMAKE_BINARY_DIR}/package/${t}Config.cmake
        INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${t})
    write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/${t}ConfigVersion.cmake
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_BINARY_DIR}/package/${t}Config.cmake
                  ${CMAKE_BINARY_DIR}/package/${t}ConfigVersion.cmake
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${t})
  endforeach()
endfunction()

# Test programs compile as unity builds: the test files of an area share the heavy headers
# (GoogleTest, Eigen, OpenCV, the libraries' own), which a unit then parses and instantiates once.
# WQ_TEST_UNITY_BATCH_SIZE files go into one unit: at 8 the heaviest units (lma, ba, loop closure)
# pass 60 s of CPU and 2 GB, the per-unit budget of tu-budget.sh, and leave too few units to keep
# two cores busy; a smaller batch also rebuilds less after an edit.
option(WQ_TEST_UNITY "Compile the test programs as unity builds" ON)
set(WQ_TEST_UNITY_BATCH_SIZE 4 CACHE STRING "Test files per unity unit of a test program")
# scripts/test.sh: the test areas whose every test its memory pass runs, which the plain pass then
# leaves out (comma-separated; a plain build only).
set(WQ_TESTS_LEFT_OUT "" CACHE STRING "Test areas a plain build neither builds nor lists")

# wq_add_test_area(<area> [OPTIMIZE <flag>] [NO_UNITY | UNITY_BATCH <n>] SOURCES ... [SEPARATE ...]
# LIBS ...): one GoogleTest executable per area, named test_<area>, whose tests CTest finds as
# <area>.<Suite>.<Test>. NO_UNITY compiles each test file of the area on its own; UNITY_BATCH puts
# fewer files into a unit where the area's files are heavy; SEPARATE <files> compiles only the files
# named on their own, for a file that cannot share a unit with its neighbours (it defines, in the
# global namespace or in a header, names that the libraries or the other test files also define).
function(wq_add_test_area area)
  cmake_parse_arguments(ARG "NO_UNITY" "OPTIMIZE;UNITY_BATCH" "SOURCES;LIBS;SEPARATE" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(test_${area} ${ARG_SOURCES})
  if(WQ_TEST_UNITY AND NOT ARG_NO_UNITY)
    set(batch ${WQ_TEST_UNITY_BATCH_SIZE})
    if(ARG_UNITY_BATCH)
      set(batch ${ARG_UNITY_BATCH})
    endif()
    set_target_properties(test_${area} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A unity unit includes its test files by absolute path, which would put the checkout's folder
    # into every __FILE__ of the assertions and so keep a second checkout from hitting ccache.
    target_compile_options(test_${area} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
    if(ARG_SEPARATE)
      set_source_files_properties(${ARG_SEPARATE} TARGET_DIRECTORY test_${area}
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  target_link_libraries(test_${area} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${area} PRIVATE ${CMAKE_SOURCE_DIR})
  # WQ_TEST_DATA_DIR, WQ_SHARED_DATA_DIR and WQ_BUILD_DIR, from one generated unit (see tests/support/test_paths.h).
  if(NOT TARGET wq_test_paths)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wq_test_paths.cpp CONTENT
         "extern \"C\" const char* wq_test_data_dir() { return \"${CMAKE_SOURCE_DIR}/tests/data\"; }\n\
extern \"C\" const char* wq_shared_data_dir() { return \"${WQ_SHARED_DATA_DIR}\"; }\n\
extern \"C\" const char* wq_build_dir() { return \"${CMAKE_BINARY_DIR}\"; }\n")
    add_library(wq_test_paths STATIC ${CMAKE_BINARY_DIR}/wq_test_paths.cpp)
  endif()
  target_link_libraries(test_${area} PRIVATE wq_test_paths)
  # OPTIMIZE <flag>: the level of the area's own units whatever the build type, where measured
  # compile plus run time is lower than at the build type's level.
  if(ARG_OPTIMIZE)
    target_compile_options(test_${area} PRIVATE ${ARG_OPTIMIZE})
  endif()
  target_compile_options(test_${area} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/test_paths.h>")
  # A plain build leaves out the areas of WQ_TESTS_LEFT_OUT: the program is defined (the area's
  # CMakeLists may add to it) but neither built by default nor listed to CTest.
  string(REPLACE "," ";" left_out "${WQ_TESTS_LEFT_OUT}")
  if(NOT WQ_SANITIZE AND area IN_LIST left_out)
    set_target_properties(test_${area} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  _wq_discover_tests(test_${area} ${area})
endfunction()

# _wq_discover_tests(<program> <prefix> [<test property> <value>...]): CTest lists the program's
# cases as <prefix>.<Suite>.<Test>. Listing them runs the program once after each link; a sanitizer
# build of a large program on a loaded machine may take more than a minute to start.
function(_wq_discover_tests program prefix)
  include(GoogleTest)
  gtest_discover_tests(${program} TEST_PREFIX "${prefix}." DISCOVERY_TIMEOUT 300
                       PROPERTIES TIMEOUT 600 ${ARGN})
endfunction()

# wq_add_test_subset(<program> <name> SOURCES <file>... [PROPERTIES <test property> <value>...]):
# a second GoogleTest program, test_<name>, of some of <program>'s test files (its CTest names
# <name>.<Suite>.<Test>), built as <program> is: its link libraries, include folders, definitions,
# options and dependencies, read once the folder's CMakeLists.txt is done; its files compile one
# per unit (test files of an area may each define helpers of the same name, and only the area's own
# batches are known to be free of such clashes). A sanitizer pass that runs a few suites of a large
# program builds only the files that hold them.
function(wq_add_test_subset program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PROPERTIES" ${ARGN})
  set(sources "")
  foreach(file IN LISTS ARG_SOURCES)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND sources "${file}")
  endforeach()
  add_executable(test_${name} ${sources})
  cmake_language(EVAL CODE
      "cmake_language(DEFER CALL _wq_test_subset [[${program}]] [[test_${name}]] [[${name}]] [[${ARG_PROPERTIES}]])")
endfunction()

function(_wq_test_subset program subset prefix test_properties)
  foreach(property IN ITEMS LINK_LIBRARIES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                            AUTOMOC CROSSCOMPILING_EMULATOR)
    get_target_property(value ${program} ${property})
    if(value)
      set_property(TARGET ${subset} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  get_target_property(dependencies ${program} MANUALLY_ADDED_DEPENDENCIES)
  if(dependencies)
    add_dependencies(${subset} ${dependencies})
  endif()
  _wq_discover_tests(${subset} ${prefix} ${test_properties})
endfunction()

# wq_add_benchmark(<name> SOURCES ... LIBS ...)
function(wq_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# wq_target_paths(<target> <MACRO> <path> [<MACRO> <path>...]): the absolute paths a target
# reads (generator expressions allowed), each the macro MACRO: a call of a function that a unit
# generated per build returns (a library of its own, <target>_paths), declared in a header included
# into each of the target's units. Not definitions on the compile command line: the target's own
# units then compile alike in every checkout folder and a fresh clone is served by the compiler
# cache (tests/support/test_paths.h does the same for the test areas' common folders).
function(wq_target_paths target)
  set(header "#pragma once\n")
  set(source "")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args macro path)
    string(APPEND header "extern \"C\" const char* wq_path_${macro}();\n#define ${macro} (::wq_path_${macro}())\n")
    string(APPEND source "extern \"C\" const char* wq_path_${macro}() { return \"${path}\"; }\n")
  endwhile()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.h CONTENT "${header}")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp CONTENT "${source}")
  add_library(${target}_paths STATIC ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
  target_link_libraries(${target} PRIVATE ${target}_paths)
  target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.h>")
endfunction()
