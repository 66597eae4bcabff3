# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) over its staging folder, before it packs it. The folders
# cpack and the install make there follow the umask: under umask 077 they would be 0700 in the
# package, so that once installed no other user could read the manual page or the file manager
# entries, and the package's bytes would depend on the umask. The files have their modes from
# the install rules already.
file(GLOB_RECURSE folders LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${folder} AND NOT IS_SYMLINK ${folder})
    file(CHMOD ${folder} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
