# wq_solver_instances(<name> SOURCES <file>... [INTO <target>])
#
# Builds the explicit-instantiation TUs of least-squares problem sets (one .cc per set, including
# slam/lma/solver_impl.h) as an OBJECT library whose objects join <target> (default: wqslam).
# These TUs are the heaviest of the build, so they compile
#   - at -O2 whatever the build type,
#   - in the Ninja job pool wq_heavy (pools are Ninja-only, and per-source pools need a newer CMake,
#     hence whole targets), sized from the machine: at most one unit per core, and no more units at
#     once than three quarters of the memory hold at the units' peak. The peak is the largest that
#     <build>/tu-budget.log records for a unit of the pool (scripts/tu-time.sh, WQ_TU_BUDGET); without
#     figures it is the budget's ceiling per unit, 2 GB (scripts/tu-budget.sh). The size is computed
#     at each configure and printed,
#   - first: Ninja starts ready jobs in the order of the build file, so a directory that calls this
#     before it creates <target> has its instance units ahead of the target's own; the objects join
#     <target> once the directory has been read,
#   - timed into <build>/tu-budget.log like every other TU when WQ_TU_BUDGET=ON (top-level
#     CMakeLists.txt),
#   - without sanitizers in a sanitizer build (pure numeric code without threads or atomics): the
#     units then match those of the plain build, whose compiler cache serves them.
# wqslam compiles every .cpp under slam/ and slam_api/src/, so instance TUs there end in .cc.
include_guard(GLOBAL)

# The pool's size, once every directory has been read (the pool's targets are then known): the
# figures of the last build of this folder, read afresh at each configure.
function(_wq_size_heavy_pool)
  get_property(targets GLOBAL PROPERTY WQ_HEAVY_TARGETS)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  cmake_host_system_information(RESULT memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
  set(peak_kb 0)
  set(source "the budget's ceiling")
  if(DEFINED WQ_TU_BUDGET_LOG AND EXISTS "${WQ_TU_BUDGET_LOG}")
    # "TU <user s> <sys s> <peak RSS kB> <compiled|cached> <object>"
    file(STRINGS "${WQ_TU_BUDGET_LOG}" lines REGEX "^TU [0-9.]+ [0-9.]+ [0-9]+ [a-z]+ ")
    foreach(line IN LISTS lines)
      foreach(target IN LISTS targets)
        if(line MATCHES "^TU [^ ]+ [^ ]+ ([0-9]+) [a-z]+ .*/CMakeFiles/${target}\\.dir/")
          if(CMAKE_MATCH_1 GREATER peak_kb)
            set(peak_kb ${CMAKE_MATCH_1})
          endif()
          break()
        endif()
      endforeach()
    endforeach()
    if(peak_kb GREATER 0)
      set(source "tu-budget.log")
    endif()
  endif()
  if(NOT peak_kb GREATER 0)
    math(EXPR peak_kb "2048 * 1024")
  endif()
  math(EXPR by_memory "${memory_mb} * 1024 * 3 / 4 / ${peak_kb}")
  set(size ${cores})
  if(by_memory LESS size)
    set(size ${by_memory})
  endif()
  if(size LESS 1)
    set(size 1)
  endif()
  math(EXPR peak_mb "${peak_kb} / 1024")
  message(STATUS "Solver instance units: ${size} at once (${cores} cores, ${memory_mb} MB over a peak of "
                 "${peak_mb} MB per unit from ${source})")
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS wq_heavy=${size})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _wq_size_heavy_pool)

function(_wq_join_solver_instances name into)
  if(NOT TARGET ${into})
    message(FATAL_ERROR "wq_solver_instances(${name}): no target ${into} to join")
  endif()
  target_sources(${into} PRIVATE $<TARGET_OBJECTS:${name}>)
  add_dependencies(${into} ${name})
endfunction()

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
  set_property(GLOBAL APPEND PROPERTY WQ_HEAVY_TARGETS ${name})
  wq_sanitize_scope(none ${name})
  if(TARGET ${ARG_INTO})
    _wq_join_solver_instances(${name} ${ARG_INTO})
  else()
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _wq_join_solver_instances [[${name}]] [[${ARG_INTO}]])")
  endif()
endfunction()
