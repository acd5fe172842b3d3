tw_add_qtest(tst_xdgautostartloginitem
  SOURCES ${TW_TEST_DIR}/tst_xdgautostartloginitem.cpp
  LIBS tw_platform_desktop
  LABELS app platform)
tw_add_qtest(tst_helppage
  SOURCES ${TW_TEST_DIR}/tst_helppage.cpp
  LIBS tw_platform_desktop
  LABELS app platform)
# Against services of the test's own on a private session bus, which also stands in for the
# system bus so that no real logind is asked.
tw_add_qtest(tst_dbussessionlock
  SOURCES ${TW_TEST_DIR}/tst_dbussessionlock.cpp
  LIBS tw_platform_desktop Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring
  LABELS app platform
  TIMEOUT 60)
tw_add_qtest(tst_freedesktopnotifier
  SOURCES ${TW_TEST_DIR}/tst_freedesktopnotifier.cpp
  LIBS tw_platform_desktop Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring
  LABELS app platform
  TIMEOUT 60)
