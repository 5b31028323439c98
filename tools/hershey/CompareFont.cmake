# Runs the converter and compares its output with the shipped font file. The font is made in a
# new folder of this run's own in the temporary folder, never in the build tree, which another
# run of the suite may be using at the same time.
include(${CMAKE_CURRENT_LIST_DIR}/../OwnTempFolder.cmake)
own_temp_folder(dir font)
set(OUTPUT "${dir}/${NAME}.fnt")
execute_process(COMMAND ${CONVERTER} ${INPUT} ${OUTPUT} ${NAME} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${dir})
  message(FATAL_ERROR "hershey2fnt failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE same)
file(REMOVE_RECURSE ${dir})
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} differs from the converter's output")
endif()
