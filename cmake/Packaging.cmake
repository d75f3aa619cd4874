# What `cmake --install` puts in place and the Debian package that carries
# it (cpack -G DEB in the build folder; scripts/package drives both). The
# package holds whatever the project installs: every install() rule of every
# folder, the decoder library's included.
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bitmap-showcase)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "bitmap showcase")
set(CPACK_PACKAGE_CONTACT "bitmap showcase maintainers <maintainers@bitmap-showcase.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BMP decoder demo, bmp2png converter and the decoder library")
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen demonstration program with its own BMP decoder and software raster,\n"
    "the bmp2png command-line converter, make_samples, and the decoder library with\n"
    "its headers, CMake package and pkg-config file.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps names the runtime libraries (libpng, libX11, the C++
# runtime) as Depends, so apt pulls them in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
