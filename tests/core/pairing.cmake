tw_add_qtest(tst_pairing SOURCES ${TW_TEST_DIR}/tst_pairing.cpp LIBS tw_core LABELS core)
