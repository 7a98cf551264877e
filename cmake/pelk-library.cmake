# pelk-library.cmake - the one way a variant of the library is built: host or
# DOS, release or debug, plain or instrumented for the fuzzer.
#
#   pelk_add_library(<name> [DEBUG]
#                    PLATFORM <sources...>          the platform side under it
#                    [PUBLIC_INCLUDES <dirs...>]    besides include/
#                    [PRIVATE_INCLUDES <dirs...>])  besides lib/ and the seam
#
# Every variant compiles the same lib/ sources (PELK_LIB_SOURCES) against the
# seam's headers in platform/include/; DEBUG gives it and its users
# PELK_DEBUG=1.
function(pelk_add_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEBUG" "" "PLATFORM;PUBLIC_INCLUDES;PRIVATE_INCLUDES")
  add_library(${name} STATIC ${PELK_LIB_SOURCES} ${arg_PLATFORM})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> ${arg_PUBLIC_INCLUDES}
    PRIVATE ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR}/platform/include ${arg_PRIVATE_INCLUDES})
  if(arg_DEBUG)
    target_compile_definitions(${name} PUBLIC PELK_DEBUG=1)
  endif()
endfunction()
