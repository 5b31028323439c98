# Runs the generator and compares each store it makes with the shipped one. The stores are
# made in a new folder of this run's own in the temporary folder, never in the build tree,
# which another run of the suite may be using at the same time.
include(${CMAKE_CURRENT_LIST_DIR}/../OwnTempFolder.cmake)
own_temp_folder(OUTPUT stores)
execute_process(COMMAND ${GENERATOR} ${TABLE} ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${OUTPUT})
  message(FATAL_ERROR "makestores failed: ${rc}")
endif()
foreach(name outils.out outils.prm matieres.mat)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${EXPECTED}/${name}
    RESULT_VARIABLE same)
  if(NOT same EQUAL 0)
    file(REMOVE_RECURSE ${OUTPUT})
    message(FATAL_ERROR "${EXPECTED}/${name} differs from what makestores makes of ${TABLE}")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUTPUT})
