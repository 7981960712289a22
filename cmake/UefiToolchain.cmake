# Toolchain for the PE32+ UEFI target: Debian's clang (x86_64 Windows/COFF
# code, EFIAPI is the native calling convention) and lld-link.
#
#   cmake -S . -B build-uefi -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/UefiToolchain.cmake -DKRO_UEFI_TARGET=ON
#
# Nothing of a host C or C++ runtime is linked: firmware code is freestanding,
# images get memset/memcpy/memmove/memcmp from KroCompilerRt and link with
# /nodefaultlib. The image link rule itself lives in cmake/KroFirmware.cmake.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KRO_UEFI_TARGET ON CACHE BOOL "Build firmware images as PE32+ UEFI images" FORCE)
set(KRO_UEFI_TRIPLE x86_64-unknown-windows)

# Prefer the versioned Debian names; fall back to the unversioned links.
function(kro_uefi_find_tool var)
  if(NOT ${var})
    find_program(${var} NAMES ${ARGN} REQUIRED)
  endif()
endfunction()
kro_uefi_find_tool(CMAKE_C_COMPILER   clang-14 clang)
kro_uefi_find_tool(CMAKE_CXX_COMPILER clang++-14 clang++)
kro_uefi_find_tool(CMAKE_LINKER       lld-link-14 lld-link)
kro_uefi_find_tool(CMAKE_AR           llvm-lib-14 llvm-lib)
kro_uefi_find_tool(KRO_UEFI_OBJDUMP   llvm-objdump-14 llvm-objdump)

set(CMAKE_C_COMPILER_TARGET   ${KRO_UEFI_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KRO_UEFI_TRIPLE})

# Code generation every target object needs, C (third-party) and C++ alike.
# -ffreestanding also keeps the optimizer from turning loops into library
# calls other than the four KroCompilerRt supplies.
set(CMAKE_C_FLAGS_INIT
    "--target=${KRO_UEFI_TRIPLE} -ffreestanding -fno-stack-protector -mno-red-zone -mno-stack-arg-probe -fno-ms-compatibility")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -fno-exceptions -fno-rtti -fno-threadsafe-statics")

# Build types: Release (the default of scripts/build-uefi.sh) is optimised;
# Debug keeps every variable and line for a debugger. Neither defines NDEBUG:
# DEBUG and ASSERT stay in every image, as the debug log is part of the
# firmware's behaviour.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELEASE_INIT        "-O2")
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "-O2 -g")
  set(CMAKE_${lang}_FLAGS_MINSIZEREL_INIT     "-Os")
  set(CMAKE_${lang}_FLAGS_DEBUG_INIT          "-O0 -g")
endforeach()

# Static libraries are COFF archives made by llvm-lib; images are linked by
# calling lld-link directly (flags in cmake/KroFirmware.cmake).
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> /nologo /out:<TARGET> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> /nologo /out:<TARGET> <TARGET> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "")
  set(CMAKE_${lang}_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
endforeach()

# The compiler check can only build a static library: there is no C runtime
# to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Never look for host libraries or headers.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
