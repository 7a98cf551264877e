# pelk-library.cmake - the one way a variant of the library is built: host or
# DOS, release or debug, plain or instrumented for the fuzzer.
#
#   pelk_add_library(<name> [DEBUG]
#                    PLATFORM <sources...>          the platform side under it
#                    [PUBLIC_INCLUDES <dirs...>])   besides include/
#
# Every variant compiles the same lib/ sources (PELK_LIB_SOURCES) and sees
# the internal headers through pelk_internal (lib/, the seam's, the
# platform's own), which stays out of what is installed; DEBUG gives it and
# its users PELK_DEBUG=1.
function(pelk_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEBUG" "" "PLATFORM;PUBLIC_INCLUDES")
  add_library(${name} STATIC ${PELK_LIB_SOURCES} ${arg_PLATFORM})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> ${arg_PUBLIC_INCLUDES})
  target_link_libraries(${name} PRIVATE $<BUILD_INTERFACE:pelk_internal>)
  if(arg_DEBUG)
    target_compile_definitions(${name} PUBLIC PELK_DEBUG=1)
  endif()
endfunction()
