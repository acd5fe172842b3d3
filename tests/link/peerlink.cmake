tw_add_qtest(tst_peerlink SOURCES ${TW_TEST_DIR}/tst_peerlink.cpp
  LIBS tw_link tw_fake_link tw_fake_net tw_fake_core tw_platform_net Qt6::Network LABELS link TIMEOUT 180)
