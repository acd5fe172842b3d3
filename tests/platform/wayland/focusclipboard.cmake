# The clipboard through the capture window, against a real headless mutter (no data-control),
# with wl-clipboard's wl-copy and wl-paste as the other programs.
tw_add_qtest(tst_waylandfocusclipboard SOURCES ${TW_TEST_DIR}/tst_waylandfocusclipboard.cpp
  LIBS tw_wayland_fixtures tw_app tw_fake_app LABELS wayland TIMEOUT 300)
