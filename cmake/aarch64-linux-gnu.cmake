# Cross-builds for 64-bit ARM Linux (Raspberry Pi OS, Debian arm64) with
# Debian's multiarch: g++-aarch64-linux-gnu and qt6-base-dev:arm64 installed
# beside the host's own. Qt's host tools come from QT_HOST_PATH (/usr).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Multiarch keeps arm64 headers and libraries under /usr too.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_PREFIX_PATH /usr/lib/aarch64-linux-gnu/cmake)
# CTest runs each test through user-mode emulation; the arm64 loader and
# libraries are where multiarch puts them, so it needs no sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
