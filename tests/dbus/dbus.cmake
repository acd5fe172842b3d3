# The control interface and twinhollowctl on a private session bus: the application state with
# in-memory platform services (discovery, events, keychain, login item) and real TLS on
# 127.0.0.1, exported by the control service; the client run as its own process.
tw_add_qtest(tst_controlinterface
  SOURCES ${TW_TEST_DIR}/tst_controlinterface.cpp
  LIBS tw_control tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net
    Qt6::DBus Qt6::Network
  WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring
  LABELS dbus
  TIMEOUT 240)
target_include_directories(tst_controlinterface PRIVATE ${TW_TEST_DIR}/../app)
target_compile_definitions(tst_controlinterface PRIVATE TW_CTL="$<TARGET_FILE:twinhollowctl>"
  TW_INTERFACE_XML="${PROJECT_SOURCE_DIR}/src/control/org.twinhollow.Twinhollow1.xml")
add_dependencies(tst_controlinterface twinhollowctl)

# Calls from another user, on a bus of its own that admits every user (needs root).
tw_add_qtest(tst_controlaccess
  SOURCES ${TW_TEST_DIR}/tst_controlaccess.cpp
  LIBS tw_control tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net
    Qt6::DBus Qt6::Network
  LABELS dbus
  TIMEOUT 60)
target_include_directories(tst_controlaccess PRIVATE ${TW_TEST_DIR}/../app)

# The real program without its tray, on a private session bus with gnome-keyring and a private
# X server, driven by the client.
tw_add_qtest(tst_programcontrol
  SOURCES ${TW_TEST_DIR}/tst_programcontrol.cpp
  LIBS Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh ${TW_TOOLS}/with-xvfb.sh
  LABELS dbus
  TIMEOUT 180)
target_compile_definitions(tst_programcontrol PRIVATE TW_CTL="$<TARGET_FILE:twinhollowctl>"
  TW_PROGRAM="$<TARGET_FILE:twinhollow>")
add_dependencies(tst_programcontrol twinhollow twinhollowctl)
