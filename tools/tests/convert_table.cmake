# The value conversion checked against the shared reference table.
add_test(NAME oletool_convert_table COMMAND oletool convert-table ${VS_SHARED_DATA_DIR}/variant-conversions.tsv)

# A small table with one wrong tier-1 row and one wrong tier-2 row: the tool reports both,
# counts them apart and fails.
set(mismatch_table ${CMAKE_CURRENT_LIST_DIR}/convert_table_mismatch.tsv)
add_test(NAME oletool_convert_table_reports COMMAND oletool convert-table ${mismatch_table})
set_tests_properties(oletool_convert_table_reports PROPERTIES PASS_REGULAR_EXPRESSION
  "row 3 \\(tier 1\\): 3 5 -> 2: expected 0x00000000 2 6, got 0x00000000 2 5\n.*row 4 \\(tier 2\\).*\ntier 2: 1 differ\n2 passed, 1 failed\n$")
add_test(NAME oletool_convert_table_fails COMMAND oletool convert-table ${mismatch_table})
set_tests_properties(oletool_convert_table_fails PROPERTIES WILL_FAIL TRUE)
