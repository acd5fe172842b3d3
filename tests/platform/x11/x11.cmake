add_library(tw_x11_testclient STATIC ${TW_TEST_DIR}/xtestclient.cpp ${TW_TEST_DIR}/xtestclient.h)
target_include_directories(tw_x11_testclient PUBLIC ${TW_TEST_DIR})
target_link_libraries(tw_x11_testclient PUBLIC Qt6::Core PkgConfig::X11LIBS PRIVATE tw_strict)

tw_add_qtest(tst_x11keytable SOURCES ${TW_TEST_DIR}/tst_x11keytable.cpp LIBS tw_platform_x11)
tw_add_qtest(tst_x11eventservices SOURCES ${TW_TEST_DIR}/tst_x11eventservices.cpp
  LIBS tw_platform_x11 tw_x11_testclient tw_fake_core WRAPPER ${TW_TOOLS}/with-xvfb.sh LABELS x11)
tw_add_qtest(tst_x11capture SOURCES ${TW_TEST_DIR}/tst_x11capture.cpp
  LIBS tw_platform_x11 tw_x11_testclient WRAPPER ${TW_TOOLS}/with-xvfb.sh LABELS x11)
tw_add_qtest(tst_x11roundtrip SOURCES ${TW_TEST_DIR}/tst_x11roundtrip.cpp
  LIBS tw_platform_x11 tw_x11_testclient WRAPPER ${TW_TEST_DIR}/with-two-xvfb.sh LABELS x11)
tw_add_qtest(tst_x11edgewatch SOURCES ${TW_TEST_DIR}/tst_x11edgewatch.cpp
  LIBS tw_platform_x11 tw_x11_testclient WRAPPER ${TW_TOOLS}/with-xvfb.sh LABELS x11)
