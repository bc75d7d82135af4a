# acqmode's command-level tests: pytest runs the built program as a user would, each test in a
# scratch folder with its own registry, instrument state and files. One CTest entry per file.
file(GLOB acqmode_test_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(script IN LISTS acqmode_test_scripts)
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME acqmode_${name}
           COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${script}
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(acqmode_${name} PROPERTIES
    ENVIRONMENT "ACQMODE=$<TARGET_FILE:acqmode>;OLETOOL=$<TARGET_FILE:oletool>;ACQMODE_ARTIFACTS=${CMAKE_BINARY_DIR}"
    TIMEOUT 600)
endforeach()
