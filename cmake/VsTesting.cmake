# One test program per *_test.cpp file: a failing area does not hide the others,
# and an area can be built alone (target <prefix>_<name>).
# GCC 12 optimising takes a literal prepended to a temporary string ("N" + std::to_string(i)),
# which tests write freely, for an overlapping copy: a false -Wrestrict. Test programs leave that
# warning out; the libraries and tools keep it, and their few such places append instead.
set(VS_TEST_WARNING_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(VS_TEST_WARNING_OPTIONS -Wno-restrict)
endif()

function(vs_add_test_folder prefix folder)
  file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  file(GLOB support_sources CONFIGURE_DEPENDS ${folder}/support/*.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src} ${support_sources})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
    target_include_directories(${target} PRIVATE ${folder})
    target_compile_options(${target} PRIVATE ${VS_TEST_WARNING_OPTIONS})
    target_compile_definitions(${target} PRIVATE
      VS_SHARED_DATA_DIR="${VS_SHARED_DATA_DIR}"
      VS_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      VS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Test suites whose name ends in "Threads" race threads of their own; they carry the label
    # `threads`, which the thread-sanitizer preset runs.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Threads.*" TEST_LIST ${target}_TESTS
      PROPERTIES ENVIRONMENT "VS_REGISTRY=${CMAKE_BINARY_DIR}/test-registry.db")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "*Threads.*" TEST_LIST ${target}_THREAD_TESTS
      PROPERTIES ENVIRONMENT "VS_REGISTRY=${CMAKE_BINARY_DIR}/test-registry.db" LABELS threads)
  endforeach()
endfunction()
