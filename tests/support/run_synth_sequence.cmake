# Runs synth-sequence for wq_synth_sequence (SynthSequence.cmake): NAME, TOOL, OUT, OPTIONS
# ('|'-separated). The stamp is written only after a successful run.
#
# The generator writes byte-identical files for the same options, so a finished sequence is kept
# in a cache shared by build trees (WQ_SYNTH_CACHE in the environment, else
# $XDG_CACHE_HOME/wq-synth or ~/.cache/wq-synth), under a key made of the generator's own bytes and
# the options. A build tree copies a cached sequence instead of generating it again; an entry is
# published by a rename only once it is complete, so a broken run leaves nothing behind.
#
# The copies are hard links where the cache and the build tree share a file system (a sequence is
# up to 2 GB and every build tree of a CI run holds the same ones). Nothing writes into a sequence
# once it is made; the generator only ever writes into a fresh folder, so it never writes through
# a link into the cache.
if(NOT EXISTS "${TOOL}")
  message(FATAL_ERROR "wq_synth_sequence(${NAME}): the generator ${TOOL} is missing (set WQ_SHARED_TOOLS_DIR)")
endif()
string(REPLACE "|" ";" options "${OPTIONS}")
file(REMOVE "${OUT}/complete.stamp")

if(DEFINED ENV{WQ_SYNTH_CACHE})
  set(cache_root "$ENV{WQ_SYNTH_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(cache_root "$ENV{XDG_CACHE_HOME}/wq-synth")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(cache_root "$ENV{HOME}/.cache/wq-synth")
else()
  set(cache_root "")
endif()
set(entry "")
if(NOT cache_root STREQUAL "")
  file(SHA256 "${TOOL}" tool_hash)
  string(SHA256 key "${tool_hash}|${OPTIONS}")
  set(entry "${cache_root}/${key}")
endif()

# copy_tree(<from> <to> <result variable>): hard links when cp can make them, else a plain copy.
find_program(cp_tool cp)
function(copy_tree from to result)
  set(rc 1)
  if(cp_tool)
    get_filename_component(parent "${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    execute_process(COMMAND "${cp_tool}" -al "${from}" "${to}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      file(REMOVE_RECURSE "${to}")
    endif()
  endif()
  if(NOT rc EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_directory "${from}" "${to}" RESULT_VARIABLE rc)
  endif()
  set(${result} ${rc} PARENT_SCOPE)
endfunction()

set(copied FALSE)
if(NOT entry STREQUAL "" AND EXISTS "${entry}/complete.stamp")
  file(REMOVE_RECURSE "${OUT}")
  copy_tree("${entry}/data" "${OUT}" rc)
  if(rc EQUAL 0)
    set(copied TRUE)
    message(STATUS "wq_synth_sequence(${NAME}): copied from ${entry}")
  else()
    message(WARNING "wq_synth_sequence(${NAME}): cannot copy ${entry} (${rc}), generating the sequence")
    file(REMOVE_RECURSE "${entry}")
  endif()
endif()
if(NOT copied)
  # A folder left by an earlier copy may hold links into a cache entry: start from an empty one.
  file(REMOVE_RECURSE "${OUT}")
  execute_process(COMMAND "${TOOL}" "${OUT}" ${options} --force RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wq_synth_sequence(${NAME}): ${TOOL} ${OUT} ${options} failed (${rc})")
  endif()
  if(NOT entry STREQUAL "")
    # A cache that cannot be written only costs the next build tree a run of the generator. The
    # rename of a folder onto a complete entry another build published first fails and is dropped.
    string(RANDOM LENGTH 12 suffix)
    set(partial "${entry}.partial-${suffix}")
    copy_tree("${OUT}" "${partial}/data" rc)
    if(rc EQUAL 0)
      execute_process(COMMAND "${CMAKE_COMMAND}" -E touch "${partial}/complete.stamp" RESULT_VARIABLE rc)
    endif()
    set(renamed 1)
    if(rc EQUAL 0)
      file(RENAME "${partial}" "${entry}" RESULT renamed)
    endif()
    if(NOT renamed STREQUAL "0")
      file(REMOVE_RECURSE "${partial}")
    endif()
  endif()
endif()
file(TOUCH "${OUT}/complete.stamp")
