# The Secret Service through libsecret: against a private unlocked gnome-keyring, with a session
# bus that has no Secret Service, and with no session bus at all. TW_SECRET_SERVICE tells the
# test which of the three it runs in.
tw_add_qtest(tw_platform_secrets_test
  SOURCES ${TW_TEST_DIR}/secretservicekeychain_test.cpp
  LIBS tw_platform_secrets Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh env TW_SECRET_SERVICE=keyring
  LABELS platform secrets
  TIMEOUT 60)
add_test(NAME tw_platform_secrets_noservice_test
  COMMAND ${TW_TOOLS}/with-session.sh --no-keyring env TW_SECRET_SERVICE=none
    $<TARGET_FILE:tw_platform_secrets_test>)
add_test(NAME tw_platform_secrets_nobus_test
  COMMAND ${TW_TOOLS}/with-session.sh --no-keyring
    env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY TW_SECRET_SERVICE=nobus
    $<TARGET_FILE:tw_platform_secrets_test>)
set_tests_properties(tw_platform_secrets_noservice_test tw_platform_secrets_nobus_test PROPERTIES
  TIMEOUT 60 LABELS "platform;secrets"
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TW_SOURCE_DIR=${PROJECT_SOURCE_DIR};TW_BINARY_DIR=${PROJECT_BINARY_DIR}")
