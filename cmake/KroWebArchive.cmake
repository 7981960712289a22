# The agent's built-in web content: the files of a folder packed into one
# tar archive at build time (GNU tar, POSIX ustar headers, names sorted,
# fixed time stamp, owner and modes, so the same sources give the same bytes).
#
#   kro_web_archive(<target> SOURCE_DIR <dir> OUTPUT <file>)
#
# The target is added to KRO_IMAGES so that the CLI and the tests, which
# depend on every image, also wait for the archive.

find_program(KRO_GNU_TAR NAMES gtar tar)

function(kro_web_archive target)
  cmake_parse_arguments(A "" "SOURCE_DIR;OUTPUT" "" ${ARGN})
  file(GLOB_RECURSE members CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${A_SOURCE_DIR}
    ${A_SOURCE_DIR}/*.html ${A_SOURCE_DIR}/*.js ${A_SOURCE_DIR}/*.css ${A_SOURCE_DIR}/*.svg
    ${A_SOURCE_DIR}/*.png ${A_SOURCE_DIR}/*.ico ${A_SOURCE_DIR}/*.json ${A_SOURCE_DIR}/*.txt)
  list(SORT members)
  set(deps)
  foreach(m ${members})
    list(APPEND deps ${A_SOURCE_DIR}/${m})
  endforeach()
  if(NOT KRO_GNU_TAR)
    message(WARNING "GNU tar not found: the machine boots without the agent's web content")
    return()
  endif()
  get_filename_component(out_dir ${A_OUTPUT} DIRECTORY)
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            ${KRO_GNU_TAR} --format=ustar --sort=name --no-recursion
            --mtime=@1767225600 --owner=0 --group=0 --numeric-owner --mode=a=r,u+w
            -cf ${A_OUTPUT}.tmp -C ${A_SOURCE_DIR} ${members}
    COMMAND ${CMAKE_COMMAND} -E rename ${A_OUTPUT}.tmp ${A_OUTPUT}
    DEPENDS ${deps}
    COMMENT "Packing the agent's web content into ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${A_OUTPUT})
  set_property(GLOBAL APPEND PROPERTY KRO_IMAGES ${target})
endfunction()
