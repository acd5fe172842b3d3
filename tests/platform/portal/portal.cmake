# The portal clients against a scripted portal service (python3-dbus) on a private session bus;
# Debian's interpreter, as python3-dbus and python3-gi are its packages.
foreach(name tst_portalservices tst_globalshortcutsportal)
  tw_add_qtest(${name}
    SOURCES ${TW_TEST_DIR}/${name}.cpp ${TW_TEST_DIR}/scriptedportal.h
    LIBS tw_platform_portal Qt6::DBus
    WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring
    LABELS dbus
    TIMEOUT 180)
  target_compile_definitions(${name} PRIVATE TW_DEBIAN_PYTHON="/usr/bin/python3"
    TW_SCRIPTED_PORTAL="${TW_TEST_DIR}/scriptedportal.py")
endforeach()
