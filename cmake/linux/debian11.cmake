# Builds the Linux release bundles (scripts/build-linux.sh) against Debian 11's C library and the
# runtime of its GCC 10, with that compiler, from the sysroot scripts/deps.sh --linux makes: what
# the bundles need of a system is then glibc 2.31 or later, which every distribution of the last
# several years has. Debian 12's binutils, CMake and pkg-config do the rest on the build machine.
#   VEYRANT_LINUX_ARCH     the Debian architecture to build for: amd64 (the default) or arm64
#   VEYRANT_LINUX_SYSROOT  the sysroot, by default .deps/linux-sysroot-ARCH of this checkout
set(VEYRANT_LINUX_RELEASE TRUE)
if(NOT VEYRANT_LINUX_ARCH)
  set(VEYRANT_LINUX_ARCH amd64)
endif()
# Through .deps/'s link, never where it points: scripts/deps.sh makes a new sysroot when Debian's
# packages change, and a build folder configured before goes on with it.
if(NOT VEYRANT_LINUX_SYSROOT)
  get_filename_component(VEYRANT_LINUX_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../../.deps/linux-sysroot-${VEYRANT_LINUX_ARCH}"
    ABSOLUTE)
endif()
# The compiler checks CMake runs in projects of their own read the toolchain again, with these.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEYRANT_LINUX_ARCH VEYRANT_LINUX_SYSROOT)

# For the build machine's own architecture this is no cross build: what the build runs, the
# framework's LV2 helper among it, runs as it is. For arm64 it runs under QEMU's user-mode
# emulation, on the sysroot's arm64 libraries, and Debian 12's cross binutils assemble and link.
if(VEYRANT_LINUX_ARCH STREQUAL "amd64")
  set(veyrant_triplet x86_64-linux-gnu)
elseif(VEYRANT_LINUX_ARCH STREQUAL "arm64")
  set(veyrant_triplet aarch64-linux-gnu)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(CMAKE_C_FLAGS_INIT "-B/usr/${veyrant_triplet}/bin/")
  set(CMAKE_CXX_FLAGS_INIT "-B/usr/${veyrant_triplet}/bin/")
  set(CMAKE_ASM_FLAGS_INIT "-B/usr/${veyrant_triplet}/bin/")
  find_program(VEYRANT_QEMU qemu-aarch64-static REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VEYRANT_QEMU};-L;${VEYRANT_LINUX_SYSROOT}")
else()
  message(FATAL_ERROR "No Linux release for the architecture ${VEYRANT_LINUX_ARCH}")
endif()

if(NOT EXISTS "${VEYRANT_LINUX_SYSROOT}/usr/bin/${veyrant_triplet}-g++-10")
  message(FATAL_ERROR "${VEYRANT_LINUX_SYSROOT} holds no Debian 11 compiler: run scripts/deps.sh --linux")
endif()
set(CMAKE_SYSROOT "${VEYRANT_LINUX_SYSROOT}")
set(CMAKE_C_COMPILER "${VEYRANT_LINUX_SYSROOT}/usr/bin/${veyrant_triplet}-gcc-10")
set(CMAKE_CXX_COMPILER "${VEYRANT_LINUX_SYSROOT}/usr/bin/${veyrant_triplet}-g++-10")

# Headers and libraries from the sysroot only, programs and the framework's package from the build
# machine.
set(CMAKE_FIND_ROOT_PATH "${VEYRANT_LINUX_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the sysroot's own files and the libraries built into its /usr/local.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VEYRANT_LINUX_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${VEYRANT_LINUX_SYSROOT}/usr/local/lib/pkgconfig:${VEYRANT_LINUX_SYSROOT}/usr/lib/${veyrant_triplet}/pkgconfig:${VEYRANT_LINUX_SYSROOT}/usr/share/pkgconfig")
