tw_add_qtest(tst_peername SOURCES ${TW_TEST_DIR}/tst_peername.cpp LIBS tw_core LABELS core)
