# cmake --install: the library with a versioned SONAME, the public header,
# the platform stand-ins it needs, krtinfo, a pkg-config file and the man
# page. Everything finds its libraries relative to its own location, so the
# installed tree can be moved as a whole.
include(GNUInstallDirs)

set_target_properties(KRTinfo_reflection PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  INSTALL_RPATH "$ORIGIN")
get_property(_krt_platform_libs GLOBAL PROPERTY KRT_PLATFORM_LIBS)
foreach(lib ${_krt_platform_libs})
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()
file(RELATIVE_PATH _krt_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(krtinfo PROPERTIES INSTALL_RPATH "$ORIGIN/${_krt_bin_to_lib}")

install(TARGETS KRTinfo_reflection ${_krt_platform_libs}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS krtinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/KRTinfo.h include/KRTinfo_types.def
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

file(RELATIVE_PATH KRT_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/krtinfo.pc.in ${CMAKE_BINARY_DIR}/krtinfo.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/krtinfo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The man page: its query-word section is the README's table, so the two
# never tell different words.
file(READ ${CMAKE_SOURCE_DIR}/README.md _krt_readme)
string(REGEX MATCH "<!-- query-words -->(.*)<!-- /query-words -->" _ "${_krt_readme}")
string(REPLACE ";" "@SEMI@" _krt_words "${CMAKE_MATCH_1}") # not a list separator
string(REGEX MATCHALL "\n\\|[^\n]*" _krt_rows "${_krt_words}")
set(KRT_MAN_QUERY_WORDS "")
foreach(row ${_krt_rows})
  string(STRIP "${row}" row)
  if(row MATCHES "^\\| *PATH" OR row MATCHES "^\\|[- |]+$")
    continue()
  endif()
  string(REPLACE "\\|" "@BAR@" row "${row}") # a bar inside a cell
  string(REGEX REPLACE "^\\| *([^|]*[^ |]) *\\| *([^|]*[^ |]) *\\| *([^|]*[^ |]) *\\|$" ".TP\n\\\\fB\\1\\\\fR\n\\2\n.br\nexample: \\3\n" entry "${row}")
  string(REPLACE "\n.br\nexample: none\n" "\n" entry "${entry}")
  string(REPLACE "`" "" entry "${entry}")
  string(REPLACE "@BAR@" "|" entry "${entry}")
  string(REPLACE "@SEMI@" ";" entry "${entry}")
  string(APPEND KRT_MAN_QUERY_WORDS "${entry}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md
             ${CMAKE_SOURCE_DIR}/tools/krtinfo/krtinfo.1.in)
configure_file(${CMAKE_SOURCE_DIR}/tools/krtinfo/krtinfo.1.in ${CMAKE_BINARY_DIR}/krtinfo.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/krtinfo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
