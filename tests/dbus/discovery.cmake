# The real program in a test host whose avahi-daemon stops and starts again, driven by the
# client (its discovery stays inside the host's network namespace).
if(TARGET twinhollow AND TARGET twinhollowctl)
  add_test(NAME tst_programdiscovery COMMAND bash ${TW_TOOLS}/in-testhosts.sh python3
    ${TW_TEST_DIR}/program_discovery_test.py $<TARGET_FILE:twinhollow> $<TARGET_FILE:twinhollowctl>)
  set_tests_properties(tst_programdiscovery PROPERTIES TIMEOUT 180 LABELS "dbus;testhosts"
    RESOURCE_LOCK testhosts
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TW_BINARY_DIR=${PROJECT_BINARY_DIR}")
endif()
