tw_add_qtest(tst_messagecodec SOURCES ${TW_TEST_DIR}/tst_messagecodec.cpp
  LIBS tw_core nlohmann_json::nlohmann_json LABELS core)
target_compile_definitions(tst_messagecodec PRIVATE TW_MESSAGE_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus/message")
