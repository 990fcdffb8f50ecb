# The netware tests build their disks with the image builder; the test
# programs are made after this file is read, so they are linked with it at
# the end of the directory.
set(NWR_NETWARE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(nwr_link_netware_tests)
  file(GLOB tests ${NWR_NETWARE_TEST_DIR}/*_test.cc)
  foreach(test ${tests})
    get_filename_component(unit ${test} NAME_WE)
    if(TARGET netware_${unit})
      target_link_libraries(netware_${unit} PRIVATE imagebuilder)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL nwr_link_netware_tests)
