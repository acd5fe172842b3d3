# Each fuzz/NAME_fuzzer.cpp runs for a minute on a scratch copy of fuzz/corpus/NAME/, using the
# binaries that scripts/build-fuzz.sh puts in build-fuzz/ (a separate clang build).
file(GLOB tw_fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
foreach(src ${tw_fuzzers})
  get_filename_component(fuzzer ${src} NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" topic ${fuzzer})
  add_test(NAME fuzz_${topic}
    COMMAND bash ${TW_TEST_DIR}/run-fuzzer.sh ${PROJECT_SOURCE_DIR}/build-fuzz/fuzz/${fuzzer}
            ${PROJECT_SOURCE_DIR}/fuzz/corpus/${topic} 60)
  set_tests_properties(fuzz_${topic} PROPERTIES LABELS fuzz TIMEOUT 200 SKIP_RETURN_CODE 77)
  # Inputs up to a whole frame (4-byte header, 1 MiB body, the channel fuzzer's mode byte), so
  # that deep nesting, long texts and long streams of frames are reached too.
  add_test(NAME fuzz_${topic}_long
    COMMAND bash ${TW_TEST_DIR}/run-fuzzer.sh ${PROJECT_SOURCE_DIR}/build-fuzz/fuzz/${fuzzer}
            ${PROJECT_SOURCE_DIR}/fuzz/corpus/${topic} 15 1048581)
  set_tests_properties(fuzz_${topic}_long PROPERTIES LABELS fuzz TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
