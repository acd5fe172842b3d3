# The data-control clipboard against a real headless sway, with wl-clipboard's wl-copy and
# wl-paste as the other programs.
add_executable(tw_waylandclipboardowner ${TW_TEST_DIR}/waylandclipboardowner.cpp)
target_link_libraries(tw_waylandclipboardowner PRIVATE tw_strict tw_platform_wayland)

tw_add_qtest(tst_waylandclipboard SOURCES ${TW_TEST_DIR}/tst_waylandclipboard.cpp
  LIBS tw_wayland_fixtures tw_app LABELS wayland TIMEOUT 240)
