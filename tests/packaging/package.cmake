# The Debian package, unpacked into a fresh folder: both programs run from it.
add_test(NAME tst_package COMMAND bash ${TW_TEST_DIR}/package_test.sh ${PROJECT_BINARY_DIR}
  ${PROJECT_VERSION})
set_tests_properties(tst_package PROPERTIES TIMEOUT 240 LABELS packaging)
