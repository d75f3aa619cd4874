# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place besides the decoder library (whose
# folder installs it): the programs, their man pages and the README. The
# Debian packages (debian/, built by scripts/package) split it among them.
include(GNUInstallDirs)

# Man pages carry the project's version; Debian wants them compressed.
find_program(BMP_GZIP gzip)
set(BMP_MAN_PAGES bmp2png.1 make_samples.1 showcase.6)
set(BMP_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(compressed_pages)
foreach(page ${BMP_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${BMP_MAN_DIR}/${page} @ONLY)
  if(BMP_GZIP)
    add_custom_command(
      OUTPUT ${BMP_MAN_DIR}/${page}.gz
      COMMAND ${BMP_GZIP} -9 -n -c ${BMP_MAN_DIR}/${page} > ${BMP_MAN_DIR}/${page}.gz
      DEPENDS ${BMP_MAN_DIR}/${page}
      VERBATIM)
    list(APPEND compressed_pages ${BMP_MAN_DIR}/${page}.gz)
  else()
    list(APPEND compressed_pages ${BMP_MAN_DIR}/${page})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressed_pages})

foreach(program bmp2png make_samples showcase)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
foreach(page ${compressed_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "\\.([0-9])(\\.gz)?$" section_match ${name})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_1})
endforeach()
# Debian keeps documentation under the package name.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/bitmap-showcase)
