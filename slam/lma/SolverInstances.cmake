# wq_solver_instances(<name> SOURCES <file>... [INTO <target>])
#
# Builds the explicit-instantiation TUs of least-squares problem sets (one .cc per set, including
# slam/lma/solver_impl.h) as an OBJECT library whose objects join <target> (default: wqslam).
# These TUs are the heaviest of the build, so they compile
#   - at -O2 whatever the build type,
#   - one at a time: Ninja job pool wq_heavy of size 1 (pools are Ninja-only, and per-source pools
#     need a newer CMake, hence whole targets),
#   - with WQ_TU_BUDGET=ON (forced by WQ_CI=ON, the default when CI=true): without ccache, through /usr/bin/time into
#     <build>/tu-budget.log, which the CTest test lma_tu_budget checks against the budget.
# wqslam compiles every .cpp under slam/ and slam_api/src/, so instance TUs there end in .cc.
include_guard(GLOBAL)

if(WQ_CI_MODE)
  set(_wq_tu_budget_default ON)
else()
  set(_wq_tu_budget_default OFF)
endif()
option(WQ_TU_BUDGET "Time every solver instance TU into tu-budget.log (default ON when CI=true)"
       ${_wq_tu_budget_default})
if(WQ_CI AND NOT WQ_TU_BUDGET)
  set(WQ_TU_BUDGET ON CACHE BOOL "Time every solver instance TU into tu-budget.log" FORCE)
endif()
set(WQ_TU_BUDGET_LOG "${CMAKE_BINARY_DIR}/tu-budget.log")

get_property(_wq_pools GLOBAL PROPERTY JOB_POOLS)
if(NOT _wq_pools MATCHES "wq_heavy=")
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS wq_heavy=1)
endif()

if(WQ_TU_BUDGET AND NOT EXISTS /usr/bin/time)
  message(FATAL_ERROR "WQ_TU_BUDGET needs /usr/bin/time (Debian package time)")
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
  if(WQ_TU_BUDGET)
    set_target_properties(${name} PROPERTIES
        CXX_COMPILER_LAUNCHER ""
        RULE_LAUNCH_COMPILE "/usr/bin/time -a -o ${WQ_TU_BUDGET_LOG} -f \"TU %U %S %M %C\"")
  endif()
  target_sources(${ARG_INTO} PRIVATE $<TARGET_OBJECTS:${name}>)
  add_dependencies(${ARG_INTO} ${name})
endfunction()
