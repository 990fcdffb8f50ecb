# terminal_probe: a small program that the terminal smoke test runs inside
# a tmux session (it opens the real terminal back end).
if(NOT TARGET terminal_probe)
  add_executable(terminal_probe ${CMAKE_CURRENT_LIST_DIR}/terminal_probe.cc)
  target_link_libraries(terminal_probe PRIVATE platform)

  # The smoke test target is created after this file is read.
  function(nwr_link_terminal_probe)
    if(TARGET platform_terminal_smoke_test)
      add_dependencies(platform_terminal_smoke_test terminal_probe)
      target_compile_definitions(platform_terminal_smoke_test PRIVATE
        NWR_TERMINAL_PROBE="$<TARGET_FILE:terminal_probe>")
    endif()
  endfunction()
  cmake_language(DEFER CALL nwr_link_terminal_probe)
endif()

