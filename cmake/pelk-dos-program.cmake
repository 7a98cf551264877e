# pelk-dos-program.cmake - pelk_dos_program(), the one way a DOS program is
# made from C or C++ sources, used by this tree's own DOS build and by the
# installed kit alike. It needs the DOS toolchain file and the targets
# pelk-dos::pelk, pelk-dos::pelkdbg and pelk-dos::crt0 (the start-up object,
# which brings the memory model's linker script and link options).
#
# pelk_dos_program(<NAME> <sources...> [DEBUG] [STACK <bytes>])
#   makes the target <NAME>, an ELF file <NAME>.elf with its link map
#   <NAME>.elf.map, and beside them the DOS program <NAME>.EXE. DEBUG links
#   the debug library (PELK_DEBUG defined); STACK sets the stack size
#   (8192 bytes unless given). target_compile_definitions and the like work
#   on <NAME> as on any target.
include_guard(GLOBAL)

function(pelk_dos_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEBUG" "STACK" "")
  set(sources ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "pelk_dos_program(${name}): no sources")
  endif()
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_C_LINK_EXECUTABLE MATCHES "elf_i386")
    message(FATAL_ERROR "pelk_dos_program(${name}): configure with the DOS toolchain file "
                        "(-DCMAKE_TOOLCHAIN_FILE=<kit>/share/pelk-dos/toolchain.cmake)")
  endif()
  if(arg_DEBUG)
    set(lib pelk-dos::pelkdbg)
  else()
    set(lib pelk-dos::pelk)
  endif()

  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE pelk-dos::crt0 ${lib})
  if(DEFINED arg_STACK)
    if(NOT arg_STACK MATCHES "^[0-9]+$" OR arg_STACK LESS 1024 OR arg_STACK GREATER 61440)
      message(FATAL_ERROR "pelk_dos_program(${name}): STACK must be a number of bytes from 1024 to 61440")
    endif()
    target_link_options(${name} PRIVATE --defsym=__stack_size=${arg_STACK})
  endif()
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" ADDITIONAL_CLEAN_FILES
    "$<TARGET_FILE_DIR:${name}>/${name}.EXE;$<TARGET_FILE:${name}>.map")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.EXE
    COMMENT "DOS program ${name}.EXE" VERBATIM)
endfunction()
