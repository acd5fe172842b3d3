# The log lines of a pairing, a link and input let go: the expected categories, and no secret
# and no key code in any line.
tw_add_qtest(tst_linklog SOURCES ${TW_TEST_DIR}/tst_linklog.cpp
  LIBS tw_link tw_fake_link tw_fake_net tw_fake_input tw_fake_core tw_platform_net Qt6::Network LABELS link)
