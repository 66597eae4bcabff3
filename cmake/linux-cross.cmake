# What the Linux cross builds share; included by the toolchain file of each target, which sets
# MP3TRANSLIT_TARGET_TRIPLET, MP3TRANSLIT_DEB_ARCHITECTURE and MP3TRANSLIT_QEMU first.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${MP3TRANSLIT_TARGET_TRIPLET})

set(CMAKE_C_COMPILER ${MP3TRANSLIT_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MP3TRANSLIT_TARGET_TRIPLET}-g++)

# The target's C library and headers, as the cross packages (libc6-dev-<arch>-cross) install them.
set(MP3TRANSLIT_SYSROOT /usr/${MP3TRANSLIT_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${MP3TRANSLIT_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs every test program under qemu-user, which loads the target's dynamic loader and
# libraries from the sysroot (-L). Not through binfmt_misc: the tests start the program by
# descriptor, which Debian's binfmt entries cannot hand to qemu, and a CI machine or container
# may have no binfmt_misc at all. The tests start the target's programs through the same command.
find_program(MP3TRANSLIT_QEMU_PROGRAM NAMES ${MP3TRANSLIT_QEMU} ${MP3TRANSLIT_QEMU}-static)
if(MP3TRANSLIT_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MP3TRANSLIT_QEMU_PROGRAM} -L ${MP3TRANSLIT_SYSROOT})
endif()
