# Path monitor on rtnetlink (inside a network namespace the test makes for itself), the
# machine-info parser, and the logind wake signal on a private bus.
tw_add_qtest(tw_platform_pathmonitor_test
  SOURCES ${TW_TEST_DIR}/netlinkpathmonitor_test.cpp
  LIBS tw_platform_session
  LABELS platform session
  TIMEOUT 60)
tw_add_qtest(tw_platform_wakemonitor_test
  SOURCES ${TW_TEST_DIR}/logindwakemonitor_test.cpp
  LIBS tw_platform_session
  WRAPPER ${TW_TOOLS}/with-session.sh
  LABELS platform session
  TIMEOUT 60)
