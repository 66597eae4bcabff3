# Read by cpack for every package it makes (CPACK_PROJECT_CONFIG_FILE), with the values the
# configure step wrote into CPackConfig.cmake.

# cpack gives every entry of the archive this time instead of the time the files were installed
# into its staging folder, and the strip it runs writes it as the time stamp of the Windows exe it
# packs (binutils puts the time of the strip there otherwise). Set here, in cpack's own process,
# because `cmake --workflow` and a hand-run cpack do not inherit the configure step's environment.
if(CPACK_MP3TRANSLIT_SOURCE_DATE_EPOCH AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_MP3TRANSLIT_SOURCE_DATE_EPOCH})
endif()
# A .zip entry's main time field is a DOS date and time in local time: the same instant would be
# stored differently on machines in different zones.
set(ENV{TZ} UTC0)
