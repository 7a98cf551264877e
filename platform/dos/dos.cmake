# dos.cmake - the DOS build: the C runtime, the libraries of both
# configurations over the DOS platform services, and the programs as .COM
# files.
#
# What it makes (all paths under the build folder, build-dos/ for the dos
# preset):
#   bin/LINESTOR.COM, bin/LINEREAT.COM   linestore, linereattach (release)
#   bin/LSTORDBG.COM, bin/LREATDBG.COM   the same against the debug library
#   bin/<NAME>.elf, bin/<NAME>.elf.map   each program before conversion, and
#                                        its link map (sizes)
#   lib/libpelk.a, lib/libpelkdbg.a      the library, release and debug
#                                        (PELK_DEBUG=1), DOS platform included
#   lib/libdoscrt.a                      the C runtime
#   runtime_test                         host test of the runtime (CTest:
#                                        dos_runtime)
#   bin/SEAMTEST.COM                     platform services and runtime checked
#                                        in DOSBox (CTest: dos_seam)
#
# pelk_dos_program(<NAME> CONFIG <release|debug> SOURCES <files...>)
# pelk_dos_program(<NAME> <pelk|pelkdbg> <files...>)   (the same, shorter)
#   builds bin/<NAME>.COM from C or C++ sources against the library of that
#   configuration; the target is <NAME>. Sources see include/pelk.h, the
#   platform headers of platform/ (console.h, dosfile.h, ...) and the
#   runtime's C headers. A .COM holds code, data and an 8 KB stack in 64 KB;
#   the heap above may use all the conventional memory DOS has free.

enable_language(ASM)

set(PELK_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})
# The smallest code (-Oz, after the toolchain's and MinSizeRel's -Os): what
# the library and the runtime leave of the 64 KB code segment is the user's.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Oz>)
include_directories(BEFORE SYSTEM ${PELK_DOS_DIR}/include)

set(CMAKE_C_LINK_EXECUTABLE
    "<CMAKE_LINKER> -m elf_i386 -T ${PELK_DOS_DIR}/com.ld --gc-sections -nostdlib -z noexecstack --no-warn-rwx-segments -Map <TARGET>.map <LINK_FLAGS> <OBJECTS> -o <TARGET> --start-group <LINK_LIBRARIES> --end-group")
set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_C_LINK_EXECUTABLE}")

# The C runtime: start-up, system layer and the portable parts.
file(GLOB PELK_DOS_CRT_SOURCES CONFIGURE_DEPENDS ${PELK_DOS_DIR}/crt/*.c)
add_library(doscrt STATIC ${PELK_DOS_CRT_SOURCES} ${PELK_DOS_DIR}/crt0.S)
target_compile_options(doscrt PRIVATE -fno-builtin)

# The page stores' hash comes from the host's xxHash header (header-only;
# Debian libxxhash-dev); only that one header is made visible to the cross
# build, never the host's C headers.
find_file(PELK_XXHASH_H xxhash.h PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PELK_XXHASH_H)
  message(FATAL_ERROR "xxhash.h not found: run scripts/setup.sh (libxxhash-dev)")
endif()
set(PELK_DOS_XXHASH_DIR ${CMAKE_BINARY_DIR}/xxhash-include)
file(COPY ${PELK_XXHASH_H} DESTINATION ${PELK_DOS_XXHASH_DIR})

# The library in both configurations, over the DOS platform services.
file(GLOB PELK_DOS_PLATFORM_SOURCES CONFIGURE_DEPENDS ${PELK_DOS_DIR}/*.cc)
list(FILTER PELK_DOS_PLATFORM_SOURCES EXCLUDE REGEX "_test\\.cc$") # host tests
foreach(cfg pelk pelkdbg)
  add_library(${cfg} STATIC ${PELK_LIB_SOURCES} ${PELK_DOS_PLATFORM_SOURCES})
  target_include_directories(${cfg}
    PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/platform
    PRIVATE ${CMAKE_SOURCE_DIR}/lib ${PELK_DOS_DIR} ${PELK_DOS_XXHASH_DIR})
  target_link_libraries(${cfg} PUBLIC doscrt)
  # The write-back skip's fingerprint: XXH32, small in 16-bit code.
  target_compile_definitions(${cfg} PRIVATE PELK_HASH32=1)
endforeach()
target_compile_definitions(pelkdbg PUBLIC PELK_DEBUG=1)

function(pelk_dos_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CONFIG" "SOURCES")
  if(ARGC GREATER 2 AND (ARGV1 STREQUAL "pelk" OR ARGV1 STREQUAL "pelkdbg"))
    # Short form: pelk_dos_program(<NAME> <pelk|pelkdbg> <sources...>)
    set(arg_CONFIG ${ARGV1})
    list(SUBLIST ARGN 1 -1 arg_SOURCES)
  endif()
  if(arg_CONFIG STREQUAL "release" OR arg_CONFIG STREQUAL "pelk")
    set(lib pelk)
  elseif(arg_CONFIG STREQUAL "debug" OR arg_CONFIG STREQUAL "pelkdbg")
    set(lib pelkdbg)
  else()
    message(FATAL_ERROR "pelk_dos_program(${name}): CONFIG must be release or debug")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${lib})
  # The start-up code must be linked whatever the archive order.
  target_link_options(${name} PRIVATE -u _start)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.COM
    COMMENT "DOS program ${name}.COM")
endfunction()

pelk_dos_program(LINESTOR CONFIG release SOURCES ${CMAKE_SOURCE_DIR}/programs/linestore.cc)
pelk_dos_program(LINEREAT CONFIG release SOURCES ${CMAKE_SOURCE_DIR}/programs/linereattach.cc)
pelk_dos_program(LSTORDBG CONFIG debug SOURCES ${CMAKE_SOURCE_DIR}/programs/linestore.cc)
pelk_dos_program(LREATDBG CONFIG debug SOURCES ${CMAKE_SOURCE_DIR}/programs/linereattach.cc)

enable_testing()

# The runtime's portable parts built with the host compiler (names prefixed
# crt_) and compared with the host's C library.
if(EXISTS ${PELK_DOS_DIR}/runtime_test.cc)
  find_program(PELK_HOST_CC NAMES gcc cc REQUIRED)
  find_program(PELK_HOST_CXX NAMES g++ c++ REQUIRED)
  set(portable format scan string malloc stream ctype qsort rand)
  set(objs)
  foreach(src ${portable})
    set(obj ${CMAKE_BINARY_DIR}/runtime_test_${src}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${PELK_HOST_CC} -std=c11 -O1 -g -DCRT_HOST_TEST -fno-builtin -Wall -Wextra -Werror
              -fsanitize=address,undefined -c ${PELK_DOS_DIR}/crt/${src}.c -o ${obj}
      DEPENDS ${PELK_DOS_DIR}/crt/${src}.c ${PELK_DOS_DIR}/crt/names.h ${PELK_DOS_DIR}/crt/stream.h VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/runtime_test
    COMMAND ${PELK_HOST_CXX} -std=c++20 -O1 -g -DCRT_HOST_TEST -Wall -Wextra -Werror -fsanitize=address,undefined
            -I${PELK_DOS_DIR}/crt ${PELK_DOS_DIR}/runtime_test.cc ${objs} -o ${CMAKE_BINARY_DIR}/runtime_test
    DEPENDS ${PELK_DOS_DIR}/runtime_test.cc ${PELK_DOS_DIR}/crt/names.h ${objs} VERBATIM)
  add_custom_target(runtime_test ALL DEPENDS ${CMAKE_BINARY_DIR}/runtime_test)
  add_test(NAME dos_runtime COMMAND ${CMAKE_BINARY_DIR}/runtime_test)
  set_tests_properties(dos_runtime PROPERTIES TIMEOUT 120)
endif()

# The platform services and the runtime checked in DOSBox, through the DOS
# tests' driver.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/dos/dosrun.py)
  find_program(PELK_PYTHON python3 REQUIRED)
  pelk_dos_program(SEAMTEST CONFIG release SOURCES ${PELK_DOS_DIR}/seam_test.cc)
  add_test(NAME dos_seam COMMAND ${PELK_PYTHON} ${PELK_DOS_DIR}/seam_test.py ${CMAKE_SOURCE_DIR}/tests/dos
           ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/SEAMTEST.COM ${CMAKE_BINARY_DIR}/seam_test)
  set_tests_properties(dos_seam PROPERTIES TIMEOUT 120)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/dos/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/dos ${CMAKE_BINARY_DIR}/tests/dos)
endif()
