# failing_fs: a FUSE file system of one file whose chosen sectors fail,
# which the failing-media test puts under a loop device, and whose reads
# the extract test holds to signal a save in the middle of a file (fuse3
# is optional: without it those tests are skipped).
if(NOT TARGET failing_fs)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
  endif()
  if(FUSE3_FOUND)
    add_executable(failing_fs ${CMAKE_CURRENT_LIST_DIR}/failing_fs.cc)
    target_link_libraries(failing_fs PRIVATE PkgConfig::FUSE3)
    function(nwr_link_failing_fs)
      foreach(test cli_media_test cli_extract_test)
        if(TARGET ${test})
          add_dependencies(${test} failing_fs)
          target_compile_definitions(${test} PRIVATE
            NWR_FAILING_FS="$<TARGET_FILE:failing_fs>")
        endif()
      endforeach()
    endfunction()
    cmake_language(DEFER CALL nwr_link_failing_fs)
  endif()
endif()
