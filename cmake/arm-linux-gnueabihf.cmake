# Cross build for 32-bit ARM Linux with hardware floating point (armhf: Raspberry Pi OS's 32-bit
# builds, older NAS boxes) with Debian's g++-arm-linux-gnueabihf; the tests run under qemu-user.
set(MP3TRANSLIT_TARGET_TRIPLET arm-linux-gnueabihf)
set(MP3TRANSLIT_DEB_ARCHITECTURE armhf)
set(MP3TRANSLIT_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
