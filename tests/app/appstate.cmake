# The application state over the real peer link and pairing (TLS on 127.0.0.1), with
# in-memory discovery, event services, keychain, login item and session lock.
set(tw_app_test_libs tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net)
tw_add_qtest(tst_appstate_control
  SOURCES ${TW_TEST_DIR}/tst_appstate_control.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS ${tw_app_test_libs}
  LABELS app
  TIMEOUT 180)
tw_add_qtest(tst_appstate_pairing
  SOURCES ${TW_TEST_DIR}/tst_appstate_pairing.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS ${tw_app_test_libs} Qt6::Network
  LABELS app
  TIMEOUT 180)
tw_add_qtest(tst_appstate_clipboard
  SOURCES ${TW_TEST_DIR}/tst_appstate_clipboard.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS ${tw_app_test_libs}
  LABELS app
  TIMEOUT 120)
tw_add_qtest(tst_appstate_edge
  SOURCES ${TW_TEST_DIR}/tst_appstate_edge.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS ${tw_app_test_libs}
  LABELS app
  TIMEOUT 120)
tw_add_qtest(tst_clipboardsync
  SOURCES ${TW_TEST_DIR}/tst_clipboardsync.cpp
  LIBS tw_app tw_fake_app
  LABELS app
  TIMEOUT 60)
tw_add_qtest(tst_appstate_settings
  SOURCES ${TW_TEST_DIR}/tst_appstate_settings.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS ${tw_app_test_libs}
  LABELS app
  TIMEOUT 120)

tw_add_qtest(tst_notifications
  SOURCES ${TW_TEST_DIR}/tst_notifications.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net
  LABELS app
  TIMEOUT 120)
