# dos.cmake - the DOS build: the C runtime and its start-up object, the
# libraries of both configurations over the DOS platform services, the
# programs as small-model .EXE files, their tests, and the installed kit.
#
# What it makes (all paths under the build folder, build-dos/ for the dos
# preset):
#   bin/LINESTOR.EXE, bin/LINEREAT.EXE   linestore, linereattach (release)
#   bin/LSTORDBG.EXE, bin/LREATDBG.EXE   the same against the debug library
#   bin/<NAME>.elf, bin/<NAME>.elf.map   each program before conversion, and
#                                        its link map (sizes)
#   lib/libpelk.a, lib/libpelkdbg.a      the library, release and debug
#                                        (PELK_DEBUG=1), DOS platform included
#   lib/libdoscrt.a                      the C runtime
#   runtime_test, bin/SEAMTEST.EXE, ...  the DOS tests' programs (made by
#                                        tests/dos/CMakeLists.txt)
#
# Programs are made by pelk_dos_program() (cmake/pelk-dos-program.cmake),
# the same function the installed kit gives its users. Sources see
# include/pelk.h, the seam's headers of platform/include/ (console.h, dosfile.h,
# ...) and the runtime's C headers.
#
# cmake --install installs the kit (see docs/dos.md):
#   include/pelk-dos/          pelk.h and the platform headers a program may
#                              use (console.h, textread.h, dosmem.h)
#   include/pelk-dos/libc/     the runtime's C headers
#   lib/pelk-dos/              libpelk.a, libpelkdbg.a, libdoscrt.a, crt0.o
#   share/pelk-dos/            toolchain.cmake, exe.ld, the CMake package
#                              pelk-dos and pelk-dos-program.cmake
#   bin/pelk-dos-cc            compiles and links a program without CMake
#   bin/pelk-dos-footprint     where a program's bytes go, from its link map
#   share/doc/pelk-dos/        dos.md, dos-runtime.md
#   share/man/man1/            pelk-dos-cc.1, pelk-dos-footprint.1

enable_language(ASM)

set(PELK_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})
# Where the kit's parts go, under the install prefix.
include(GNUInstallDirs)
set(PELK_DOS_KIT_INCLUDE ${CMAKE_INSTALL_INCLUDEDIR}/pelk-dos)
set(PELK_DOS_KIT_LIB ${CMAKE_INSTALL_LIBDIR}/pelk-dos)
set(PELK_DOS_KIT_SHARE ${CMAKE_INSTALL_DATADIR}/pelk-dos)
option(PELK_DOS_TESTS "Build and run the DOS tests" ${PROJECT_IS_TOP_LEVEL})

# The smallest code (-Oz, after the toolchain's and MinSizeRel's -Os): what
# the library and the runtime leave of the 64 KB code segment is the user's.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Oz>)

# The C runtime: system layer and portable parts; the start-up code is an
# object of its own, linked first into every program.
file(GLOB PELK_DOS_CRT_SOURCES CONFIGURE_DEPENDS ${PELK_DOS_DIR}/crt/*.c)
add_library(doscrt STATIC ${PELK_DOS_CRT_SOURCES})
target_compile_options(doscrt PRIVATE -fno-builtin)
target_include_directories(doscrt SYSTEM BEFORE PUBLIC
  $<BUILD_INTERFACE:${PELK_DOS_DIR}/include> $<INSTALL_INTERFACE:${PELK_DOS_KIT_INCLUDE}/libc>)
add_library(doscrt0 OBJECT ${PELK_DOS_DIR}/crt0.S)

# How every program is linked: the memory model's linker script, unused
# sections dropped. The start-up object carries these to each program; the
# installed package and pelk-dos-cc repeat them from this list.
set(PELK_DOS_LINK_OPTIONS --gc-sections "SHELL:-z noexecstack" --no-warn-rwx-segments)
target_link_options(doscrt0 INTERFACE "SHELL:-T ${PELK_DOS_DIR}/exe.ld" ${PELK_DOS_LINK_OPTIONS})
set_target_properties(doscrt0 PROPERTIES INTERFACE_LINK_DEPENDS ${PELK_DOS_DIR}/exe.ld)

# The page stores' hash comes from the host's xxHash header (header-only;
# Debian libxxhash-dev); only that one header is made visible to the cross
# build, never the host's C headers.
find_file(PELK_XXHASH_H xxhash.h PATHS /usr/include /usr/local/include
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT PELK_XXHASH_H)
  message(FATAL_ERROR "xxhash.h not found: run scripts/setup.sh (libxxhash-dev)")
endif()
set(PELK_DOS_XXHASH_DIR ${PROJECT_BINARY_DIR}/xxhash-include)
file(COPY ${PELK_XXHASH_H} DESTINATION ${PELK_DOS_XXHASH_DIR})

# The internal headers of this platform: its own folder and the hash's.
target_include_directories(pelk_internal INTERFACE ${PELK_DOS_DIR} ${PELK_DOS_XXHASH_DIR})

# The library in both configurations, over the DOS platform services.
file(GLOB PELK_DOS_PLATFORM_SOURCES CONFIGURE_DEPENDS ${PELK_DOS_DIR}/*.cc)
# Above the seam, as on the host: the text rules and the 8.3 name.
list(APPEND PELK_DOS_PLATFORM_SOURCES ${PELK_TEXTREAD_SOURCE} ${PELK_COMMON_DIR}/dosname.cc)
set(PELK_DOS_LIBRARY_ARGS PLATFORM ${PELK_DOS_PLATFORM_SOURCES}
  PUBLIC_INCLUDES $<BUILD_INTERFACE:${PELK_SEAM_INCLUDE}> $<INSTALL_INTERFACE:${PELK_DOS_KIT_INCLUDE}>)
pelk_add_library(pelk ${PELK_DOS_LIBRARY_ARGS})
pelk_add_library(pelkdbg DEBUG ${PELK_DOS_LIBRARY_ARGS})
foreach(cfg pelk pelkdbg)
  target_link_libraries(${cfg} PUBLIC doscrt)
endforeach()

# The names programs link by, here as in the installed package.
add_library(pelk-dos::pelk ALIAS pelk)
add_library(pelk-dos::pelkdbg ALIAS pelkdbg)
add_library(pelk-dos::doscrt ALIAS doscrt)
add_library(pelk-dos::crt0 ALIAS doscrt0)
include(${PROJECT_SOURCE_DIR}/cmake/pelk-dos-program.cmake)

pelk_dos_program(LINESTOR ${PROJECT_SOURCE_DIR}/programs/linestore.cc)
pelk_dos_program(LINEREAT ${PROJECT_SOURCE_DIR}/programs/linereattach.cc)
pelk_dos_program(LSTORDBG ${PROJECT_SOURCE_DIR}/programs/linestore.cc DEBUG)
pelk_dos_program(LREATDBG ${PROJECT_SOURCE_DIR}/programs/linereattach.cc DEBUG)

# The DOS benchmarks, programs only (bench/dos/run.py runs them).
include(${PROJECT_SOURCE_DIR}/bench/dos/CMakeLists.txt)

# ---- The installed kit ----
include(CMakePackageConfigHelpers)
# Only the headers a program may use, each usable from C and C++: the
# library's own file and interrupt services (dosfile.h, dosint.h) stay
# inside it.
install(FILES ${PROJECT_SOURCE_DIR}/include/pelk.h ${PELK_SEAM_INCLUDE}/console.h ${PELK_SEAM_INCLUDE}/textread.h
  ${PELK_SEAM_INCLUDE}/dosmem.h DESTINATION ${PELK_DOS_KIT_INCLUDE})
install(DIRECTORY ${PELK_DOS_DIR}/include/ DESTINATION ${PELK_DOS_KIT_INCLUDE}/libc FILES_MATCHING PATTERN "*.h")
install(TARGETS pelk pelkdbg doscrt EXPORT pelkDosTargets ARCHIVE DESTINATION ${PELK_DOS_KIT_LIB})
install(FILES $<TARGET_OBJECTS:doscrt0> DESTINATION ${PELK_DOS_KIT_LIB} RENAME crt0.o)
install(EXPORT pelkDosTargets NAMESPACE pelk-dos:: FILE pelk-dos-targets.cmake DESTINATION ${PELK_DOS_KIT_SHARE})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pelk-dosConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pelk-dosConfig.cmake INSTALL_DESTINATION ${PELK_DOS_KIT_SHARE}
  PATH_VARS PELK_DOS_KIT_LIB)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pelk-dosConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/pelk-dosConfig.cmake ${PROJECT_BINARY_DIR}/pelk-dosConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/pelk-dos-program.cmake ${PELK_DOS_DIR}/exe.ld DESTINATION ${PELK_DOS_KIT_SHARE})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/dos-toolchain.cmake DESTINATION ${PELK_DOS_KIT_SHARE}
  RENAME toolchain.cmake)
# The compiler driver, with this build's tools, flags and link options.
string(REPLACE ";" " " PELK_DOS_CC_LINK_OPTIONS "${PELK_DOS_LINK_OPTIONS}")
string(REPLACE "SHELL:" "" PELK_DOS_CC_LINK_OPTIONS "${PELK_DOS_CC_LINK_OPTIONS}")
configure_file(${PELK_DOS_DIR}/pelk-dos-cc.in ${PROJECT_BINARY_DIR}/pelk-dos-cc @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/pelk-dos-cc DESTINATION ${CMAKE_INSTALL_BINDIR})
# The footprint report as a kit command: the same script, with the names of
# the library's, the platform's and the runtime's modules written in (the
# kit has no source tree to list them from).
set(PELK_FOOTPRINT_SOURCE ${PROJECT_SOURCE_DIR}/tests/dos/footprint.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELK_FOOTPRINT_SOURCE})
file(GLOB pelk_lib_modules RELATIVE ${PROJECT_SOURCE_DIR}/lib CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/lib/*.cc)
file(GLOB pelk_platform_modules RELATIVE ${PELK_DOS_DIR} CONFIGURE_DEPENDS ${PELK_DOS_DIR}/*.cc)
file(GLOB pelk_crt_modules RELATIVE ${PELK_DOS_DIR}/crt CONFIGURE_DEPENDS ${PELK_DOS_DIR}/crt/*.c)
list(FILTER pelk_platform_modules EXCLUDE REGEX "_test\\.cc$")
list(APPEND pelk_crt_modules crt0.S)
set(pelk_modules "")
foreach(group lib platform crt)
  list(TRANSFORM pelk_${group}_modules REPLACE "\\..*$" "")
  list(JOIN pelk_${group}_modules "\", \"" names)
  string(APPEND pelk_modules "\"${group}\": [\"${names}\"], ")
endforeach()
file(READ ${PELK_FOOTPRINT_SOURCE} pelk_footprint)
string(REPLACE "INSTALLED_MODULES = None" "INSTALLED_MODULES = {${pelk_modules}}" pelk_footprint "${pelk_footprint}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pelk-dos-footprint CONTENT "${pelk_footprint}" @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/pelk-dos-footprint DESTINATION ${CMAKE_INSTALL_BINDIR})
# The kit's documentation: the DOS guide, the runtime's reference and the
# manual page of pelk-dos-cc.
install(FILES ${PROJECT_SOURCE_DIR}/docs/dos.md ${PROJECT_SOURCE_DIR}/docs/dos-runtime.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelk-dos)
install(FILES ${PROJECT_SOURCE_DIR}/man/pelk-dos-cc.1 ${PROJECT_SOURCE_DIR}/man/pelk-dos-footprint.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(NOT PELK_DOS_TESTS)
  return()
endif()

enable_testing()

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/dos ${PROJECT_BINARY_DIR}/tests/dos)
