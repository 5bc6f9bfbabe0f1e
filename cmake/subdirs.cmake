# qv_add_subdirs(<dir>...): adds each listed folder that has a CMakeLists.txt.
macro(qv_add_subdirs)
  foreach(_qv_sub ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_qv_sub}/CMakeLists.txt)
      add_subdirectory(${_qv_sub})
    endif()
  endforeach()
endmacro()

# qv_existing_targets(<out> <target>...): the listed targets that exist.
function(qv_existing_targets out)
  set(found "")
  foreach(t ${ARGN})
    if(TARGET ${t})
      list(APPEND found ${t})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
