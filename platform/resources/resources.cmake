include_guard(GLOBAL)

# The functions that build data modules and embedded resources with qvrc
# and the bitmap drawer (both targets of platform/resources). Included by
# every folder that calls them before platform/resources is read; the targets
# they name are resolved when the build is generated.
#
#   qv_resource_module(<file-name> <source> [INCLUDE <folders>] [DEPENDS <targets or files>])
#       builds build/modules/<file-name>, a data module that LoadLibraryW
#       opens as data; files the source names are found beside it, then in
#       the INCLUDE folders (a drawer's folder, for instance).
#   qv_embed_resources(<target> <source> [INCLUDE ...] [DEPENDS ...])
#       compiles the source into <target> as its own resources (found through
#       the module's handle).
#   qv_bitmap_drawer(<name> <drawing sources...>)
#       the program <name> (the drawer's main and the sources' QvAddPictures)
#       and the target <name>_pictures, which draws the pictures into the
#       folder ${<name>_DIR}; pass the folder as INCLUDE and the target as
#       DEPENDS to the module that takes them.
function(qv_bitmap_drawer name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qv_bitmap_drawer_main)
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_pictures)
  # A build-time program: the leak report of the sanitizer build stays off.
  add_custom_command(OUTPUT ${dir}/pictures.stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${name}> ${dir}
    DEPENDS ${name}
    COMMENT "Drawing the pictures of ${name}")
  add_custom_target(${name}_pictures DEPENDS ${dir}/pictures.stamp)
  set(${name}_DIR ${dir} PARENT_SCOPE)
endfunction()

# The qvrc command line of a source: its include folders and dependencies.
function(qv_resource_command out_args out_deps)
  cmake_parse_arguments(R "" "" "INCLUDE;DEPENDS" ${ARGN})
  set(args "")
  foreach(d IN LISTS R_INCLUDE)
    list(APPEND args -I ${d})
  endforeach()
  set(${out_args} ${args} PARENT_SCOPE)
  set(${out_deps} ${R_DEPENDS} PARENT_SCOPE)
endfunction()

function(qv_resource_module file source)
  qv_resource_command(args deps ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/modules/${file})
  string(MAKE_C_IDENTIFIER "${file}" id)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/modules
    COMMAND qvrc module ${source} ${out} ${CMAKE_CURRENT_BINARY_DIR}/${id}.d ${args}
    DEPENDS qvrc ${source} ${deps}
    DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/${id}.d
    COMMENT "Building data module ${file}")
  add_custom_target(resources_${id} ALL DEPENDS ${out})
endfunction()

function(qv_embed_resources target source)
  qv_resource_command(args deps ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND qvrc embed ${source} ${out} ${out}.d ${args}
    DEPENDS qvrc ${source} ${deps}
    DEPFILE ${out}.d
    COMMENT "Embedding resources into ${target}")
  target_sources(${target} PRIVATE ${out})
endfunction()
