# Every C++ file git tracks is as clang-format (the repository's .clang-format) lays it out.
find_program(TW_CLANG_FORMAT clang-format REQUIRED)
add_test(NAME tst_format COMMAND bash ${TW_TEST_DIR}/check-format.sh ${TW_CLANG_FORMAT})
set_tests_properties(tst_format PROPERTIES TIMEOUT 120 LABELS style
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
