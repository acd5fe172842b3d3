# Two application states on two private X servers, joined over TLS on 127.0.0.1: what the
# users' other programs see of a switch of control. A private session bus carries stand-ins
# for logind and the screen saver.
tw_add_qtest(tst_appstate_x11
  SOURCES ${TW_TEST_DIR}/tst_appstate_x11.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net
    tw_platform_x11 tw_platform_desktop tw_x11_testclient Qt6::DBus
  WRAPPER ${TW_TOOLS}/with-session.sh --no-keyring ${TW_TOOLS}/with-xvfb.sh
    ${TW_TEST_DIR}/second-xvfb.sh
  LABELS app x11
  TIMEOUT 120)
