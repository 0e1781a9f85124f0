# wq_solver_instances(<name> SOURCES <file>... [INTO <target>])
#
# Builds the explicit-instantiation TUs of least-squares problem sets (one .cc per set, including
# slam/lma/solver_impl.h) as an OBJECT library whose objects join <target> (default: wqslam).
# These TUs are the heaviest of the build, so they compile
#   - at -O2 whatever the build type,
#   - one at a time: Ninja job pool wq_heavy of size 1 (pools are Ninja-only, and per-source pools
#     need a newer CMake, hence whole targets),
#   - timed into <build>/tu-budget.log like every other TU when WQ_TU_BUDGET=ON (top-level
#     CMakeLists.txt),
#   - without sanitizers in a sanitizer build (pure numeric code without threads or atomics): the
#     units then match those of the plain build, whose compiler cache serves them.
# wqslam compiles every .cpp under slam/ and slam_api/src/, so instance TUs there end in .cc.
include_guard(GLOBAL)

get_property(_wq_pools GLOBAL PROPERTY JOB_POOLS)
if(NOT _wq_pools MATCHES "wq_heavy=")
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS wq_heavy=1)
endif()

function(wq_solver_instances name)
  cmake_parse_arguments(ARG "" "INTO" "SOURCES" ${ARGN})
  if(NOT ARG_INTO)
    set(ARG_INTO wqslam)
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "wq_solver_instances(${name}): no SOURCES")
  endif()
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE)
    if(abs MATCHES "^${CMAKE_SOURCE_DIR}/(slam|slam_api/src)/.*\\.cpp$")
      message(FATAL_ERROR "wq_solver_instances(${name}): ${src} would also be compiled into wqslam by its "
                          "*.cpp glob; name solver instance TUs *.cc")
    endif()
  endforeach()

  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE Eigen3::Eigen)
  target_compile_options(${name} PRIVATE -O2)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON JOB_POOL_COMPILE wq_heavy)
  wq_sanitize_scope(none ${name})
  target_sources(${ARG_INTO} PRIVATE $<TARGET_OBJECTS:${name}>)
  add_dependencies(${ARG_INTO} ${name})
endfunction()
