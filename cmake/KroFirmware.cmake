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

set(KRO_FW_INCLUDE_DIRS
  ${CMAKE_SOURCE_DIR}/Platform/Include
  ${CMAKE_SOURCE_DIR}/KroPkg/Include)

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
  cmake_parse_arguments(A "" "TYPE;ENTRY" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(A_TYPE STREQUAL "UEFI_APPLICATION")
    set(entry_src ${CMAKE_SOURCE_DIR}/Platform/Library/UefiEntryPoint/ApplicationEntryPoint.cpp)
    set(subsystem efi_application)
  else()
    set(entry_src ${CMAKE_SOURCE_DIR}/Platform/Library/UefiEntryPoint/DriverEntryPoint.cpp)
    set(subsystem efi_boot_service_driver)
  endif()
  set(libs ${A_LIBS} UefiBootServicesTableLib UefiRuntimeServicesTableLib
           DebugLib PrintLib BaseMemoryLib BaseLib)
  if(KRO_UEFI_TARGET)
    add_executable(${name} ${A_SOURCES} ${entry_src})
    set_target_properties(${name} PROPERTIES
      SUFFIX ".efi"
      RUNTIME_OUTPUT_DIRECTORY ${KRO_IMAGE_DIR})
    target_link_options(${name} PRIVATE
      /subsystem:${subsystem} /entry:_ModuleEntryPoint /nodefaultlib /dll:no)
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
  # Libraries reference each other (debug <-> print); link them as a group.
  target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
  set_property(GLOBAL APPEND PROPERTY KRO_IMAGES ${name})
endfunction()
