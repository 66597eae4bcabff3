# Cross build for 64-bit ARM Linux (arm64: Raspberry Pi 3 and later, most NAS boxes) with Debian's
# g++-aarch64-linux-gnu; the tests run under qemu-user.
set(MP3TRANSLIT_TARGET_TRIPLET aarch64-linux-gnu)
set(MP3TRANSLIT_DEB_ARCHITECTURE arm64)
set(MP3TRANSLIT_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
