tw_add_qtest(tst_inputcapture SOURCES ${TW_TEST_DIR}/tst_inputcapture.cpp LIBS tw_fake_input)
