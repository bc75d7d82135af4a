# The value conversion checked against the shared reference table.
add_test(NAME oletool_convert_table COMMAND oletool convert-table ${VS_SHARED_DATA_DIR}/variant-conversions.tsv)
