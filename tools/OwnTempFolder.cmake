# A new folder of this run's own in the temporary folder (TMPDIR, else /tmp), for a check that
# makes files: never the build tree, which another run of the suite may be using at the same
# time. Sets `var` to its path; the caller removes it.
function(own_temp_folder var prefix)
  set(base "$ENV{TMPDIR}")
  if(base STREQUAL "")
    set(base /tmp)
  endif()
  execute_process(COMMAND mktemp -d "${base}/${prefix}-XXXXXX"
    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
  if(NOT made EQUAL 0 OR dir STREQUAL "")
    message(FATAL_ERROR "no folder of its own in ${base}")
  endif()
  set(${var} "${dir}" PARENT_SCOPE)
endfunction()
