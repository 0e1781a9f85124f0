# wq_find_opencv(<module>...): OpenCV 4 modules as the imported targets opencv_<module>, their
# headers in OpenCV_INCLUDE_DIRS, for the deliverables' own directories. Debian's CMake package of
# OpenCV comes only with libopencv-dev, which pulls in every module with VTK and Qt; the replay's
# set of packages (scripts/install-deps.sh replay) has only the modules' own -dev packages, whose
# headers and libraries are then found directly.
include_guard(GLOBAL)

macro(wq_find_opencv)
  find_package(OpenCV 4 QUIET COMPONENTS ${ARGN})
  if(NOT OpenCV_FOUND)
    find_path(WQ_OPENCV_INCLUDE_DIR opencv2/core/version.hpp PATH_SUFFIXES opencv4)
    if(NOT WQ_OPENCV_INCLUDE_DIR)
      message(FATAL_ERROR "OpenCV 4 not found: libopencv-dev, or libopencv-core-dev and the modules' packages")
    endif()
    set(OpenCV_INCLUDE_DIRS ${WQ_OPENCV_INCLUDE_DIR})
    foreach(_wq_module IN ITEMS ${ARGN})
      find_library(WQ_OPENCV_${_wq_module}_LIBRARY opencv_${_wq_module})
      if(NOT WQ_OPENCV_${_wq_module}_LIBRARY OR NOT EXISTS "${WQ_OPENCV_INCLUDE_DIR}/opencv2/${_wq_module}.hpp")
        message(FATAL_ERROR "OpenCV 4 module ${_wq_module} not found (libopencv-${_wq_module}-dev)")
      endif()
      if(NOT TARGET opencv_${_wq_module})
        add_library(opencv_${_wq_module} SHARED IMPORTED)
        set_target_properties(opencv_${_wq_module} PROPERTIES IMPORTED_LOCATION "${WQ_OPENCV_${_wq_module}_LIBRARY}"
                              INTERFACE_INCLUDE_DIRECTORIES "${WQ_OPENCV_INCLUDE_DIR}")
      endif()
    endforeach()
  endif()
endmacro()
