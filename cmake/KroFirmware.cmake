# Helpers that build firmware code the same way for the host and for the
# UEFI target.
#
#   kro_fw_library(<name> SOURCES ... [HOST_SOURCES ...] [UEFI_SOURCES ...] [LIBS ...])
#       A static library of firmware code. HOST_SOURCES / UEFI_SOURCES are
#       the per-target instances of libraries whose host and target forms
#       differ (I/O, debug output, ...).
#
#   kro_image(<name> TYPE DXE_DRIVER|UEFI_APPLICATION ENTRY <EntryPoint>
#             SOURCES ... [LIBS ...] [INCLUDES ...])
#       One firmware image. Host: images/<name>.so with its own copy of every
#       library global. Target: images/<name>.efi (PE32+).
#
#   kro_image(<name> BARE TYPE ... SOURCES ...)
#       An image that brings its own _ModuleEntryPoint and links none of the
#       default libraries (toolchain checks).

set(KRO_FW_INCLUDE_DIRS
  ${CMAKE_SOURCE_DIR}/Platform/Include
  ${CMAKE_SOURCE_DIR}/KroPkg/Include
  ${CMAKE_SOURCE_DIR}/OrvikPkg/Include)

# Firmware code: no C++ runtime, no host headers, warnings are errors.
set(KRO_FW_CXX_FLAGS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-strict-aliasing
  -nostdinc -nostdinc++ -fno-common
  -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
  -DKRO_OEM_IANA_NUMBER=${KRO_OEM_IANA_NUMBER})

if(KRO_UEFI_TARGET)
  list(APPEND KRO_FW_CXX_FLAGS
    -ffreestanding -mno-red-zone -mno-stack-arg-probe -fno-stack-protector
    -fshort-wchar -DKRO_UEFI_TARGET=1)
  # The Windows-target driver has no C++ library path to drop (-nostdinc
  # covers it) and would warn about the unused flag.
  list(REMOVE_ITEM KRO_FW_CXX_FLAGS -nostdinc++)

  # Target link: lld-link called directly on the objects and static
  # libraries; static libraries are COFF .lib archives made by llvm-lib.
  # lld-link searches every library for each undefined symbol, so libraries
  # that reference each other need no grouping.
  set(CMAKE_STATIC_LIBRARY_PREFIX "")
  set(CMAKE_STATIC_LIBRARY_SUFFIX ".lib")
  set(CMAKE_LINK_LIBRARY_FLAG "")
  set(CMAKE_LINK_LIBRARY_SUFFIX ".lib")
  set(CMAKE_EXECUTABLE_SUFFIX ".efi")
  # (The archive and link rules themselves are in cmake/UefiToolchain.cmake.)
  # CMake knows no dependency-file flags for clang on a Generic system; the
  # GNU-style ones work, so header edits rebuild what includes them.
  foreach(lang C CXX)
    set(CMAKE_DEPFILE_FLAGS_${lang} "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  endforeach()
  # No C runtime: memset/memcpy/memmove/memcmp come from KroCompilerRt.
  # Base relocations stay in (no /fixed) so the loader can place the image
  # anywhere; the default section alignment (4 KiB) suits the page-based
  # loaders.
  set(KRO_UEFI_LINK_FLAGS /machine:x64 /nodefaultlib /entry:_ModuleEntryPoint
    /opt:ref /incremental:no /dynamicbase)
else()
  # Unwind tables let a reset or a hang leave firmware frames cleanly.
  list(APPEND KRO_FW_CXX_FLAGS -fPIC -fvisibility=hidden -funwind-tables -g)
endif()

set(KRO_IMAGE_DIR ${CMAKE_BINARY_DIR}/images)
file(MAKE_DIRECTORY ${KRO_IMAGE_DIR})

function(kro_fw_library name)
  cmake_parse_arguments(A "" "" "SOURCES;HOST_SOURCES;UEFI_SOURCES;LIBS;INCLUDES" ${ARGN})
  set(srcs ${A_SOURCES})
  if(KRO_UEFI_TARGET)
    list(APPEND srcs ${A_UEFI_SOURCES})
  else()
    list(APPEND srcs ${A_HOST_SOURCES})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${KRO_FW_INCLUDE_DIRS} ${A_INCLUDES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KRO_FW_CXX_FLAGS}>)
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

function(kro_image name)
  cmake_parse_arguments(A "BARE" "TYPE;ENTRY" "SOURCES;LIBS;INCLUDES" ${ARGN})
  # Drivers and applications share one entry shim; only the subsystem differs.
  set(entry_src ${CMAKE_SOURCE_DIR}/Platform/Library/UefiEntryPoint/ImageEntryPoint.cpp)
  if(A_TYPE STREQUAL "UEFI_APPLICATION")
    set(subsystem efi_application)
  else()
    set(subsystem efi_boot_service_driver)
  endif()
  set(libs ${A_LIBS} UefiLib HobLib MemoryAllocationLib UefiBootServicesTableLib
           UefiRuntimeServicesTableLib DebugLib PrintLib BaseMemoryLib BaseLib)
  if(A_BARE)
    set(entry_src)
    set(libs ${A_LIBS})
  endif()
  if(KRO_UEFI_TARGET)
    add_executable(${name} ${A_SOURCES} ${entry_src})
    set_target_properties(${name} PROPERTIES
      SUFFIX ".efi"
      RUNTIME_OUTPUT_DIRECTORY ${KRO_IMAGE_DIR})
    target_link_options(${name} PRIVATE ${KRO_UEFI_LINK_FLAGS} /subsystem:${subsystem})
    list(APPEND libs KroCompilerRt)
  else()
    add_library(${name} MODULE ${A_SOURCES} ${entry_src})
    set_target_properties(${name} PROPERTIES
      PREFIX "" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${KRO_IMAGE_DIR})
    # Each image keeps its own library globals: nothing but the entry point
    # is exported, and references bind inside the image.
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
  endif()
  target_include_directories(${name} PRIVATE ${KRO_FW_INCLUDE_DIRS} ${A_INCLUDES})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KRO_FW_CXX_FLAGS}>)
  target_compile_definitions(${name} PRIVATE KRO_MODULE_ENTRY_POINT=${A_ENTRY} KRO_MODULE_NAME="${name}")
  if(KRO_UEFI_TARGET)
    target_link_libraries(${name} PRIVATE ${libs})
  else()
    # Libraries reference each other (debug <-> print); link them as a group.
    if(libs)
      target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY KRO_IMAGES ${name})
endfunction()
