file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "command failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
# Only the SLAM library's public headers are installed: nothing of its core, no *_impl.h.
if(EXISTS ${prefix}/include/wqslam/slam)
  message(FATAL_ERROR "the prefix holds the SLAM library's internal headers (include/wqslam/slam/)")
endif()
file(GLOB_RECURSE impl_headers ${prefix}/include/*_impl.h)
if(impl_headers)
  message(FATAL_ERROR "the prefix holds implementation headers: ${impl_headers}")
endif()
if(NOT EXISTS ${prefix}/include/wqslam/fq/slam.h)
  message(FATAL_ERROR "the prefix lacks include/wqslam/fq/slam.h")
endif()
# A sanitized library needs a sanitized application.
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_RPATH=${prefix}/lib
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
message(STATUS "consumer built against the installed packages and ran")
