tw_add_qtest(tst_hotkey SOURCES ${TW_TEST_DIR}/tst_hotkey.cpp LIBS tw_input)
tw_add_qtest(tst_inputinjector SOURCES ${TW_TEST_DIR}/tst_inputinjector.cpp LIBS tw_fake_input tw_fake_core)
tw_add_qtest(tst_edgeswitch SOURCES ${TW_TEST_DIR}/tst_edgeswitch.cpp LIBS tw_fake_input tw_fake_core)
