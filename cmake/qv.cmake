# Build helpers shared by every folder.
#
#   qv_platform_library(<name> <sources...>)   a static library of the platform
#       layer; all of them are gathered into the one shared library
#       `qvplatform`, so that a process holds one platform state.
#   qv_driver_library(<name> <sources...>)     a static library of the driver's
#       own code, compiled with hidden visibility (a module keeps its state).
#   qv_module(<name> LIBS <static libs...> [SOURCES ...])  a deliverable shared
#       library named <name>.so without the lib prefix; only QV_EXPORT symbols
#       are visible and its own references bind inside it.
#   qv_test(<name> <sources...> LIBS <libs...>)  a GoogleTest program, each test
#       in its own process.
#   qv_fuzzer(<name> <sources...> LIBS <libs...> [CORPUS <dir>])  a libFuzzer
#       target, built only when QV_FUZZ is on.

set(QV_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(QV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

set_property(GLOBAL PROPERTY QV_PLATFORM_LIBS "")
set_property(GLOBAL PROPERTY QV_FUZZERS "")

function(qv_platform_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY QV_PLATFORM_LIBS ${name})
endfunction()

function(qv_driver_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                        C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(qv_module name)
  cmake_parse_arguments(M "" "" "LIBS;SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    set(M_SOURCES ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} SHARED ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/modules)
  foreach(lib IN LISTS M_LIBS)
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
  target_link_libraries(${name} PRIVATE qvplatform ${M_DEPS})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
endfunction()

function(qv_test name)
  if(QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QV_BUILD_DIR=${PROJECT_BINARY_DIR};QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

function(qv_fuzzer name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QV_FUZZERS "${name}|$<TARGET_FILE:${name}>|${F_CORPUS}")
endfunction()

# Writes fuzzers.txt (name|binary|corpus per line) and the `fuzzers` target.
function(qv_finish_fuzzers)
  get_property(list GLOBAL PROPERTY QV_FUZZERS)
  set(names "")
  set(text "")
  foreach(entry IN LISTS list)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 n)
    list(APPEND names ${n})
    string(APPEND text "${entry}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${text}")
  add_custom_target(fuzzers)
  if(names)
    add_dependencies(fuzzers ${names})
  endif()
endfunction()
