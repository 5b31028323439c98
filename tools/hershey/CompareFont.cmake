# Runs the converter and compares its output with the shipped font file.
execute_process(COMMAND ${CONVERTER} ${INPUT} ${OUTPUT} ${NAME} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "hershey2fnt failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} differs from the converter's output")
endif()
