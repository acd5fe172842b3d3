tw_add_qtest(tst_peerstore SOURCES ${TW_TEST_DIR}/tst_peerstore.cpp LIBS tw_link tw_fake_link LABELS link)
