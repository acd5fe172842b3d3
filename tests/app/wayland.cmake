# A machine driven through a headless sway by another one, over TLS on 127.0.0.1.
tw_add_qtest(tst_appstate_wayland
  SOURCES ${TW_TEST_DIR}/tst_appstate_wayland.cpp ${TW_TEST_DIR}/appfixture.h
  LIBS tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net
    tw_wayland_fixtures
  LABELS app wayland
  TIMEOUT 180)
