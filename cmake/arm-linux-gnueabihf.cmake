# Cross-builds for 32-bit ARM Linux (Raspberry Pi OS 32-bit, Debian armhf:
# ARMv7, Pi 2 and later) with Debian's multiarch: g++-arm-linux-gnueabihf
# and qt6-base-dev:armhf installed beside the host's own. Qt's host tools
# come from QT_HOST_PATH (/usr).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Multiarch keeps armhf headers and libraries under /usr too.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_PREFIX_PATH /usr/lib/arm-linux-gnueabihf/cmake)
# CTest runs each test through user-mode emulation; the armhf loader and
# libraries are where multiarch puts them, so it needs no sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
