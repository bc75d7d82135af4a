# Compound files: oletool's dump of the reference file equals the recorded dump, make-storage
# inverts dump-storage, and independent readers (olefile, gsf) read what we write.
set(storage_ref ${VS_SHARED_DATA_DIR}/profiles-reference.stg)
set(storage_ref_dump ${VS_SHARED_DATA_DIR}/profiles-reference.dump.tsv)

add_test(NAME oletool_dump_storage_reference
         COMMAND sh -c "\"$1\" dump-storage \"$2\" | cmp - \"$3\"" sh $<TARGET_FILE:oletool> ${storage_ref} ${storage_ref_dump})

foreach(sector 512 4096)
  add_test(NAME oletool_make_storage_roundtrip_${sector}
           COMMAND sh -c "set -e; \"$1\" make-storage \"$2\" \"$3\" --sector $4; \"$1\" dump-storage \"$3\" | cmp - \"$2\""
                   sh $<TARGET_FILE:oletool> ${storage_ref_dump} ${CMAKE_CURRENT_BINARY_DIR}/roundtrip-${sector}.stg ${sector})
endforeach()

add_test(NAME storage_interop
         COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/platform/tests/interop/test_storage_interop.py)
set_tests_properties(storage_interop PROPERTIES ENVIRONMENT "OLETOOL=$<TARGET_FILE:oletool>" TIMEOUT 600)
