# The installed program root. The editor's root folder is the folder of its program less the
# last component, so every program sits one level below the prefix:
#   bin/Velmar3d, bin/faoconvert        the editor and the import converter
#   CFAO/                               vector fonts, stores and the store editor
#   PILOTE/Rastor, PILOTE/TVK1COM.dll   the machine-control program and its board library
#   PILOTE/DONNEES/                     Rastor's shipped data, copied per user at first start
#   EXEMPLES/                           the sample drawing
#   share/applications, share/mime      desktop entries for ".zpn" and ".pcb"
# Nothing in it is written at run time: settings and writable data are per user. The prefix
# is chosen at install time (`cmake --install build --prefix P`), so the tree can be moved
# as a whole, and the desktop entries are written for the prefix actually used.

install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/Velmar3d/CFAO/ DESTINATION ${ZEPHAN_INSTALL_CFAO})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/Velmar3d/samples/ DESTINATION ${ZEPHAN_INSTALL_SAMPLES})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/Rastor/ DESTINATION ${ZEPHAN_INSTALL_PILOTE_DATA}
  PATTERN "*.strings" EXCLUDE)

install(CODE "
  set(ZEPHAN_DESKTOP_TEMPLATES \"${CMAKE_SOURCE_DIR}/resources/desktop\")
  set(ZEPHAN_INSTALL_BINDIR \"${ZEPHAN_INSTALL_BINDIR}\")
  set(ZEPHAN_INSTALL_PILOTE \"${ZEPHAN_INSTALL_PILOTE}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/ZephanDesktopEntries.cmake\")
")
