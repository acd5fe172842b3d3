tw_add_qtest(tst_evdevkeytable SOURCES ${TW_TEST_DIR}/tst_evdevkeytable.cpp LIBS tw_platform_evdev)
