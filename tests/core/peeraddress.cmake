tw_add_qtest(tst_peeraddress SOURCES ${TW_TEST_DIR}/tst_peeraddress.cpp LIBS tw_core LABELS core)
