# A machine driven through a headless sway by another one, over TLS on 127.0.0.1.
tw_add_qtest(tst_appstate_wayland
  SOURCES ${TW_TEST_DIR}/tst_appstate_wayland.cpp ${TW_TEST_DIR}/appfixture.h
    ${PROJECT_SOURCE_DIR}/tests/platform/wayland/swaysession.cpp
  LIBS tw_app tw_fake_app tw_fake_net tw_fake_link tw_fake_input tw_platform_net
    tw_platform_wayland
  LABELS app wayland
  TIMEOUT 180)
target_include_directories(tst_appstate_wayland PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/wayland)
target_compile_definitions(tst_appstate_wayland PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_appstate_wayland tw_wayland_testclient)
