# The clipboard through the capture window, against a real headless mutter (no data-control),
# with wl-clipboard's wl-copy and wl-paste as the other programs.
tw_add_qtest(tst_waylandfocusclipboard SOURCES ${TW_TEST_DIR}/tst_waylandfocusclipboard.cpp
  LIBS tw_wayland_sessions tw_platform_wayland tw_app tw_fake_app Qt6::DBus LABELS wayland TIMEOUT 300)
target_compile_definitions(tst_waylandfocusclipboard PRIVATE
  TW_WAYLAND_CLIPBOARD_OWNER="$<TARGET_FILE:tw_waylandclipboardowner>")
add_dependencies(tst_waylandfocusclipboard tw_waylandclipboardowner)
