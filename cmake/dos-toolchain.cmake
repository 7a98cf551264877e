# dos-toolchain.cmake - cross build for DOS in 16-bit real mode (386 or
# later) with the host's clang and GNU ld: no operating system, no C library
# of the host; the programs link against the runtime in platform/dos/.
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
set(CMAKE_C_FLAGS_INIT "${PELK_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PELK_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(PELK_DOS ON CACHE BOOL "Build the DOS programs" FORCE)
