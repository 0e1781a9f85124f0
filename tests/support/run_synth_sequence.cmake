# Runs synth-sequence for wq_synth_sequence (SynthSequence.cmake): NAME, TOOL, OUT, OPTIONS
# ('|'-separated). The stamp is written only after a successful run.
if(NOT EXISTS "${TOOL}")
  message(FATAL_ERROR "wq_synth_sequence(${NAME}): the generator ${TOOL} is missing (set WQ_SHARED_TOOLS_DIR)")
endif()
string(REPLACE "|" ";" options "${OPTIONS}")
file(REMOVE "${OUT}/complete.stamp")
execute_process(COMMAND "${TOOL}" "${OUT}" ${options} --force RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wq_synth_sequence(${NAME}): ${TOOL} ${OUT} ${options} failed (${rc})")
endif()
file(TOUCH "${OUT}/complete.stamp")
