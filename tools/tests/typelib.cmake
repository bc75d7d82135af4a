# The standard automation library printed by LIBID and version.
add_test(NAME oletool_typelib_stdole COMMAND oletool typelib 00020430-0000-0000-C000-000000000046 2.0)
set_tests_properties(oletool_typelib_stdole PROPERTIES
  PASS_REGULAR_EXPRESSION "library stdole.*interface IDispatch : IUnknown.*/\\* slot 6 \\*/ \\[id\\(0x60010003\\), restricted\\] HRESULT Invoke\\(")
add_test(NAME oletool_typelib_unknown COMMAND oletool typelib 5B0C1F00-7A51-4E0B-9C3D-1A2B3C4D5E60 1.0)
set_tests_properties(oletool_typelib_unknown PROPERTIES WILL_FAIL TRUE)
# A library read from the file of the server that carries it.
add_test(NAME oletool_typelib_file COMMAND oletool typelib --file libVsTestServer.so)
set_tests_properties(oletool_typelib_file PROPERTIES
  PASS_REGULAR_EXPRESSION "library VsTestServerLib.*interface ITestCalc : IUnknown.*Add\\(.*coclass TestCalc")
