# CPack pre-build step of the Debian package (cmake/PackageDeb.cmake), before CPack splits the
# debug information off and strips the programs: drops the sections that only name the
# compiler (.comment, .note), as Debian's dh_strip does. The build-id note stays.
find_program(KSW_OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/usr/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND "${KSW_OBJCOPY}" --remove-section=.comment --remove-section=.note
                            "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
