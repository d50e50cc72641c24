# What `cmake --install` puts where, and the packages cpack makes of it: the
# .deb for Debian and Ubuntu, and the ZIP for Windows users (a folder to put
# beside the log). The programs cw_listen and cw_listen_gen link FFTW (GPL-2+),
# so both packages carry the licences of what those link, and the
# corresponding source of what they ship: the project's own source in both,
# and in the ZIP also the Debian source packages of the libraries linked into
# the programs, with the project's patches.
set(CW_PACKAGE_NAME cw-decoder)
set(CW_PACKAGE_MAINTAINER
    "cw_decoder maintainers <maintainers@users.noreply.c-seed-f72d9c2b.example>"
    CACHE STRING "The packages' maintainer, as Name <address>")
set(cw_programs cw_decoder)
if(TARGET cw_listen)
  list(APPEND cw_programs cw_listen cw_listen_gen)
endif()

# Installs SOURCE gzipped (reproducibly: no name or time inside) into
# DESTINATION.
function(cw_install_gzipped source destination)
  get_filename_component(name "${source}" NAME)
  set(gzipped "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}.gz")
  add_custom_command(OUTPUT "${gzipped}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/gzipped"
    COMMAND gzip -9 -n -c "${CMAKE_CURRENT_SOURCE_DIR}/${source}" > "${gzipped}"
    DEPENDS "${source}" VERBATIM)
  add_custom_target(cw_gzip_${name} ALL DEPENDS "${gzipped}")
  install(FILES "${gzipped}" DESTINATION "${destination}")
endfunction()

# The project's source at the commit built: `git archive` of HEAD, made at
# every build (it takes a fraction of a second), so that it always is the
# commit the programs were built from. A tree that is no git checkout has no
# such archive, and packages made from it lack the source (scripts/package.sh
# refuses them).
set(cw_source_archive_name ${CW_PACKAGE_NAME}-${PROJECT_VERSION}-source.tar.gz)
set(cw_source_archive "${CMAKE_CURRENT_BINARY_DIR}/${cw_source_archive_name}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/.git")
  add_custom_target(cw_source_archive ALL
    COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_CURRENT_SOURCE_DIR}" archive --format=tar.gz
            --prefix=${CW_PACKAGE_NAME}-${PROJECT_VERSION}/ -o "${cw_source_archive}" HEAD
    BYPRODUCTS "${cw_source_archive}"
    COMMENT "The source archive ${cw_source_archive_name}" VERBATIM)
  set(cw_source_archive_rule FILES "${cw_source_archive}")
else()
  message(STATUS "Not a git checkout: the packages will hold no source archive")
endif()

if(WIN32)
  # At the ZIP's top: the programs, the sample log, the viewer, the README for
  # Windows users and the licences; the libraries' licences in licenses/.
  install(TARGETS ${cw_programs} RUNTIME DESTINATION .)
  # The README names the source archive, with the version.
  configure_file(packaging/README-Windows.txt README-Windows.txt @ONLY)
  install(FILES sample/inputCW.txt "${CMAKE_CURRENT_BINARY_DIR}/README-Windows.txt"
                viewer/cw_view.html
          DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  if(TARGET cw_listen)
    install(FILES /usr/share/common-licenses/GPL-2 DESTINATION . RENAME COPYING-GPL-2.txt)
    install(DIRECTORY "${CW_WINDOWS_LIBS}/share/licenses/" DESTINATION licenses)
    install(FILES "${CW_WINDOWS_LIBS}/versions.txt" DESTINATION licenses
            RENAME debian-source-packages.txt)
    # The source packages as the libraries' build fetched them, one folder
    # for each, whatever the list holds.
    install(DIRECTORY "${CW_WINDOWS_LIBS}/source/" DESTINATION source/debian)
  endif()
  if(cw_source_archive_rule)
    install(${cw_source_archive_rule} DESTINATION source)
  endif()
else()
  include(GNUInstallDirs)
  set(cw_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CW_PACKAGE_NAME})
  install(TARGETS ${cw_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md docs/listener.md docs/benchmarks.md sample/inputCW.txt
                viewer/cw_view.html packaging/debian/copyright
          DESTINATION ${cw_docdir})
  # Manual pages and the changelog go compressed, as Debian has them.
  foreach(program IN LISTS cw_programs)
    cw_install_gzipped(packaging/man/${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  cw_install_gzipped(packaging/debian/changelog ${cw_docdir})
  # The libraries are Debian's own packages, whose sources Debian gives;
  # the programs' own source goes where Debian keeps sources.
  if(cw_source_archive_rule)
    install(${cw_source_archive_rule} DESTINATION src/${CW_PACKAGE_NAME})
  endif()
endif()

set(CPACK_PACKAGE_NAME ${CW_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The cw_decoder developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "decoder of a satellite's CW beacon telemetry, and a listener for its audio")
set(CPACK_PACKAGE_DESCRIPTION [=[
cw_decoder reads the receiver log inputCW.txt, picks out the frames sent in
normal CW mode and decodes each into engineering values (satellite time,
switches, reset counters, voltage, current and temperatures): a labelled
block on the console and a row of the table outputCW.csv.

cw_listen copies the frames from the receiver's audio, a recording, a live
stream of raw samples or a sound input, into that log; frames it is not
sure of are written as comment lines, which the decoder skips.
cw_listen_gen makes test recordings with their truth. The documents hold
cw_view.html, a page that shows the tables as plots in a browser.]=])
set(CPACK_PACKAGE_CONTACT "${CW_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CW_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the programs link (libsndfile, FFTW, liquid-dsp, PortAudio
  # and ALSA's) come from dpkg-shlibdeps; a desktop's sound server reaches
  # PortAudio's ALSA host through ALSA's plug-in for PulseAudio or PipeWire's.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins | pipewire-alsa")
  # Files and folders as Debian's tools make them: root's, 644 and 755.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
include(CPack)
