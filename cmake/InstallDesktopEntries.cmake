# Install-time step of cmake/Install.cmake: writes the launcher and the autostart template of
# one product, naming its program under the prefix installed to. Set by the caller:
# KSW_PRODUCT, KSW_PROGRAM_SUBDIR, KSW_DATA_DIR, KSW_APPLICATIONS_DIR, KSW_TEMPLATE_DIR.
set(program "${CMAKE_INSTALL_PREFIX}/${KSW_PROGRAM_SUBDIR}/${KSW_PRODUCT}.exe")
# The Exec key quotes a path with blanks; the characters that would need escapes there are
# refused rather than written into an entry that starts something else.
if(program MATCHES "[\"`$\\%]")
  message(FATAL_ERROR "The install prefix holds a character a desktop entry cannot carry: ${program}")
elseif(program MATCHES " ")
  set(KSW_EXEC_PROGRAM "\"${program}\"")
else()
  set(KSW_EXEC_PROGRAM "${program}")
endif()

foreach(pair "applications;${KSW_APPLICATIONS_DIR}" "autostart;${KSW_DATA_DIR}/autostart")
  list(GET pair 0 kind)
  list(GET pair 1 dir)
  set(out "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dir}/${KSW_PRODUCT}.desktop")
  message(STATUS "Installing: ${out}")
  configure_file("${KSW_TEMPLATE_DIR}/${kind}/${KSW_PRODUCT}.desktop.in" "${out}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${out}")
endforeach()
