# dos-toolchain.cmake - cross build for DOS in 16-bit real mode (386 or
# later) with the host's clang and GNU ld: no operating system, no C library
# of the host; programs link against the DOS C runtime of this project.
#
# The same file serves this tree's own DOS build (preset dos) and, installed
# as share/pelk-dos/toolchain.cmake, a user's project: there it also points
# find_package(pelk-dos) at the kit it belongs to, wherever that was put.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
find_program(CMAKE_LINKER NAMES ld.bfd ld REQUIRED)
find_program(CMAKE_OBJCOPY NAMES objcopy REQUIRED)

# Compile checks can't link a program without the runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -march=i386: newer instructions (cmov) hang a 386. Small code, no unwind
# tables, no position independence; the host's headers stay out.
set(PELK_DOS_FLAGS
    "-m16 -march=i386 -ffreestanding -nostdlibinc -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fdata-sections -Os")
set(PELK_DOS_CXX_FLAGS "-fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_C_FLAGS_INIT "${PELK_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PELK_DOS_FLAGS} ${PELK_DOS_CXX_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")

# Programs are linked by GNU ld itself; the memory model's linker script and
# options come with the start-up object (target pelk-dos::crt0), and each
# program leaves its link map beside it.
set(CMAKE_C_LINK_EXECUTABLE
    "<CMAKE_LINKER> -m elf_i386 -nostdlib -Map <TARGET>.map <LINK_FLAGS> <OBJECTS> -o <TARGET> --start-group <LINK_LIBRARIES> --end-group")
set(CMAKE_CXX_LINK_EXECUTABLE "${CMAKE_C_LINK_EXECUTABLE}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/pelk-dosConfig.cmake)
  # Installed beside the kit's package.
  set(pelk-dos_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE PATH "The DOS kit's CMake package" FORCE)
else()
  set(PELK_PLATFORM dos CACHE STRING "The platform built: a folder of platform/ (host, dos)" FORCE)
endif()
