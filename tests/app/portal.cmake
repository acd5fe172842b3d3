# A machine driven through the RemoteDesktop portal, and one whose shortcuts come from the
# GlobalShortcuts portal: the scripted portal service on a private session bus.
tw_add_qtest(tst_appstate_portal
  SOURCES ${TW_TEST_DIR}/tst_appstate_portal.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net
    tw_platform_portal tw_desktop_shortcuts Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring
  LABELS app dbus
  TIMEOUT 180)
target_include_directories(tst_appstate_portal PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/portal)
target_compile_definitions(tst_appstate_portal PRIVATE TW_DEBIAN_PYTHON="/usr/bin/python3"
  TW_SCRIPTED_PORTAL="${PROJECT_SOURCE_DIR}/tests/platform/portal/scriptedportal.py")
