# wq_synth_sequence(<name> <option>...)
#
# A synthetic stereo-inertial sequence in <build>/synth/<name> (EuRoC layout under mav0/), written
# once per build tree by ${WQ_SHARED_TOOLS_DIR}/synth-sequence with the given options, by the
# target synth_<name> (part of ALL; make a test area depend on it). A missing tool or a failed run
# fails the build with a message naming the sequence and the tool. Calling it again with the same
# name in another area reuses the first target.
# Build trees share finished sequences through a cache (see run_synth_sequence.cmake): a second
# tree copies the files instead of running the generator again.
include_guard(GLOBAL)

function(wq_synth_sequence name)
  if(TARGET synth_${name})
    return()
  endif()
  set(out ${CMAKE_BINARY_DIR}/synth/${name})
  set(tool ${WQ_SHARED_TOOLS_DIR}/synth-sequence)
  # The options travel to the script as one argument.
  string(REPLACE ";" "|" options "${ARGN}")
  add_custom_command(OUTPUT ${out}/complete.stamp
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DTOOL=${tool} -DOUT=${out} -DOPTIONS=${options}
            -P ${CMAKE_SOURCE_DIR}/tests/support/run_synth_sequence.cmake
    COMMENT "Synthetic sequence ${name}"
    VERBATIM)
  add_custom_target(synth_${name} ALL DEPENDS ${out}/complete.stamp)
endfunction()
