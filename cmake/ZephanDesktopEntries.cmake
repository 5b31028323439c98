# Run at install time: writes the desktop entries with the programs' paths below the prefix
# the install really uses, and the MIME types they open.
set(_root "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${_root}")
  get_filename_component(_root "${_root}" ABSOLUTE)
endif()
set(_dest "$ENV{DESTDIR}${_root}/share")

# A path in an Exec line: quoted, with the characters a quoted argument reserves escaped.
function(_zephan_exec_quote out path)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  string(REPLACE "`" "\\`" path "${path}")
  string(REPLACE "$" "\\$" path "${path}")
  # The value itself is a desktop-file string: its backslashes are escaped once more.
  string(REPLACE "\\" "\\\\" path "${path}")
  set(${out} "\"${path}\"" PARENT_SCOPE)
endfunction()

_zephan_exec_quote(VELMAR_EXEC "${_root}/${ZEPHAN_INSTALL_BINDIR}/Velmar3d")
_zephan_exec_quote(RASTOR_EXEC "${_root}/${ZEPHAN_INSTALL_PILOTE}/Rastor")

foreach(_entry zephan-velmar3d.desktop zephan-rastor.desktop)
  configure_file("${ZEPHAN_DESKTOP_TEMPLATES}/${_entry}.in" "${_dest}/applications/${_entry}" @ONLY)
  message(STATUS "Installing: ${_dest}/applications/${_entry}")
endforeach()
configure_file("${ZEPHAN_DESKTOP_TEMPLATES}/zephan.xml" "${_dest}/mime/packages/zephan.xml" COPYONLY)
message(STATUS "Installing: ${_dest}/mime/packages/zephan.xml")
