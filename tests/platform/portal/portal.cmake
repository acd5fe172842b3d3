# The portal clients against a scripted portal service (python3-dbus) on a private session bus.
tw_add_qtest(tst_portalservices
  SOURCES ${TW_TEST_DIR}/tst_portalservices.cpp ${TW_TEST_DIR}/scriptedportal.h
  LIBS tw_platform_portal Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring
  LABELS dbus
  TIMEOUT 180)
# Debian's interpreter: python3-dbus and python3-gi are its packages.
target_compile_definitions(tst_portalservices PRIVATE TW_DEBIAN_PYTHON="/usr/bin/python3"
  TW_SCRIPTED_PORTAL="${TW_TEST_DIR}/scriptedportal.py")
