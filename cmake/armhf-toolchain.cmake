# Cross build for Debian armhf (32-bit ARM, hard float): Debian's cross compiler, and the
# libraries from the sysroot scripts/armhf-sysroot.sh lays out. Programs run with
# qemu-arm -L <sysroot>, which CTest uses as the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

if(NOT VR_ARMHF_SYSROOT)
  set(VR_ARMHF_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build-armhf-sysroot)
endif()
get_filename_component(VR_ARMHF_SYSROOT ${VR_ARMHF_SYSROOT} ABSOLUTE)
set(VR_ARMHF_SYSROOT ${VR_ARMHF_SYSROOT} CACHE PATH "armhf sysroot")
set(CMAKE_SYSROOT ${VR_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${VR_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# pkg-config reads the sysroot's .pc files and prefixes their paths with it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VR_ARMHF_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    "${VR_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${VR_ARMHF_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Libraries the linked ones need in turn are found in the sysroot's two library folders.
foreach(dir lib/arm-linux-gnueabihf usr/lib/arm-linux-gnueabihf)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VR_ARMHF_SYSROOT}/${dir}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VR_ARMHF_SYSROOT}/${dir}")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${VR_ARMHF_SYSROOT}/${dir}")
endforeach()

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${VR_ARMHF_SYSROOT})
