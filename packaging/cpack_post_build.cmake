# Run by cpack (CPACK_POST_BUILD_SCRIPTS) over the packages it made, so that their bytes depend
# on the sources alone. cpack writes each member of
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

# A .zip entry keeps its file's owner (the Info-ZIP extra field 0x7875: a version byte, then the
# uid and the gid, each after a byte giving its size), in the local header and again in the
# central directory: the same sources gave other bytes for every user who built them. Both
# numbers become 0 (root), as the .deb's tar records them; the headers are found from the end
# of central directory record (APPNOTE.TXT 4.3), and only the numbers' bytes are written over.
function(little_endian hex out)  # the number held by little-endian bytes in hex
  set(value "")
  string(LENGTH "${hex}" length)
  while(length GREATER 0)
    math(EXPR length "${length} - 2")
    string(SUBSTRING "${hex}" ${length} 2 byte)
    string(APPEND value "${byte}")
  endwhile()
  math(EXPR value "0x${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
function(field package base offset size out)  # the little-endian number at base + offset
  math(EXPR at "${base} + ${offset}")
  file(READ ${package} hex OFFSET ${at} LIMIT ${size} HEX)
  little_endian("${hex}" value)
  set(${out} ${value} PARENT_SCOPE)
endfunction()
function(expect_signature package at signature what)  # a ZIP record's first four bytes
  file(READ ${package} found OFFSET ${at} LIMIT 4 HEX)
  if(NOT found STREQUAL "${signature}")
    message(FATAL_ERROR "${package}: no ${what} at byte ${at}")
  endif()
endfunction()
function(zero_bytes package offset count)
  execute_process(COMMAND ${dd_program} if=/dev/zero of=${package} bs=1 seek=${offset}
                          count=${count} conv=notrunc status=none
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()
function(zero_owner package offset length)  # in the extra fields of length bytes at offset
  math(EXPR end "${offset} + ${length}")
  while(offset LESS end)
    field(${package} ${offset} 0 2 id)
    field(${package} ${offset} 2 2 size)
    if(id EQUAL 30837) # 0x7875
      field(${package} ${offset} 5 1 uid_size)
      math(EXPR at "${offset} + 6")
      zero_bytes(${package} ${at} ${uid_size})
      math(EXPR at "${at} + ${uid_size}")
      field(${package} ${at} 0 1 gid_size)
      math(EXPR at "${at} + 1")
      zero_bytes(${package} ${at} ${gid_size})
    endif()
    math(EXPR offset "${offset} + 4 + ${size}")
  endwhile()
endfunction()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  # cpack writes no archive comment: the record is the last 22 bytes.
  file(SIZE ${package} package_size)
  math(EXPR record "${package_size} - 22")
  expect_signature(${package} ${record} "504b0506" "end of central directory record")
  field(${package} ${record} 10 2 entries)
  field(${package} ${record} 16 4 central)
  foreach(entry RANGE 1 ${entries})
    expect_signature(${package} ${central} "504b0102" "central directory header")
    field(${package} ${central} 28 2 name_length)
    field(${package} ${central} 30 2 extra_length)
    field(${package} ${central} 32 2 comment_length)
    field(${package} ${central} 42 4 local)
    math(EXPR at "${central} + 46 + ${name_length}")
    zero_owner(${package} ${at} ${extra_length})

    expect_signature(${package} ${local} "504b0304" "local header")
    field(${package} ${local} 26 2 local_name_length)
    field(${package} ${local} 28 2 local_extra_length)
    math(EXPR at "${local} + 30 + ${local_name_length}")
    zero_owner(${package} ${at} ${local_extra_length})

    math(EXPR central "${central} + 46 + ${name_length} + ${extra_length} + ${comment_length}")
  endforeach()
endforeach()
