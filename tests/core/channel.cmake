tw_add_qtest(tst_channel SOURCES ${TW_TEST_DIR}/channel_test.cpp LIBS tw_core tw_fake_net LABELS core)
