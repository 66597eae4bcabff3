# Run by cpack (CPACK_POST_BUILD_SCRIPTS) over the packages it made. cpack writes each member of
# a .deb's ar archive (debian-binary, control.tar.gz, data.tar.gz) with the mode of the file it
# made for it, which follows the umask, so that the same sources gave other bytes under umask 077.
# Each member header's mode field becomes 100644, as dpkg-deb writes it; the headers are text
# at known places (ar(5): 60 bytes, the mode at 40, the size at 48), so only those 8 bytes are
# written over.
find_program(dd_program dd REQUIRED)
set(mode_field ${CPACK_TOPLEVEL_DIRECTORY}/ar-mode-field)
file(WRITE ${mode_field} "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} package_size)
  set(offset 8) # after "!<arch>\n"
  while(offset LESS package_size)
    file(READ ${package} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 header_end)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT header_end STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(COMMAND ${dd_program} of=${package} bs=1 seek=${mode_offset} conv=notrunc
                            status=none
                    INPUT_FILE ${mode_field} COMMAND_ERROR_IS_FATAL ANY)
    # Members start at even offsets.
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
file(REMOVE ${mode_field})
