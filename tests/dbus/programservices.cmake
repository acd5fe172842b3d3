# The real program against its platform services going and coming, driven by the client.
# First in a test host whose avahi-daemon stops and starts again (its discovery stays inside
# the host's network namespace).
add_test(NAME tst_programdiscovery COMMAND bash ${TW_TOOLS}/in-testhosts.sh python3
  ${TW_TEST_DIR}/program_discovery_test.py $<TARGET_FILE:twinhollow> $<TARGET_FILE:twinhollowctl>)
set_tests_properties(tst_programdiscovery PROPERTIES TIMEOUT 180 LABELS "dbus;testhosts"
  RESOURCE_LOCK testhosts
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TW_BINARY_DIR=${PROJECT_BINARY_DIR}")

# The real program started while the keyring's collection is locked, then unlocked.
tw_add_qtest(tst_programkeyring
  SOURCES ${TW_TEST_DIR}/tst_programkeyring.cpp
  LIBS tw_platform_secrets Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh ${TW_TOOLS}/with-xvfb.sh
  LABELS dbus secrets
  TIMEOUT 120)
target_include_directories(tst_programkeyring PRIVATE ${TW_TEST_DIR}/../platform)
target_compile_definitions(tst_programkeyring PRIVATE TW_CTL="$<TARGET_FILE:twinhollowctl>"
  TW_PROGRAM="$<TARGET_FILE:twinhollow>")
add_dependencies(tst_programkeyring twinhollow twinhollowctl)
