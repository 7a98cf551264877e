# host.cmake - the host side of the DOS tests: the XMS check program built
# against both configurations, to run here against the emulated driver and
# be compared with its run on DOS. Included by the project's root.
foreach(cfg pelk pelkdbg)
  if(cfg STREQUAL pelk)
    set(name xmscheck)
  else()
    set(name xmscheck-dbg)
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/dos/xmscheck.c)
  target_link_libraries(${name} PRIVATE ${cfg})
endforeach()
