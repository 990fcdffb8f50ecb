# The search tests build their disks with the image builder, which the
# search library does not link. The test targets are created after this
# file is read.
if(NOT COMMAND nwr_link_search_tests)
  function(nwr_link_search_tests)
    get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      if(target MATCHES "^search_.*_test$")
        target_link_libraries(${target} PRIVATE imagebuilder)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL nwr_link_search_tests)
endif()
