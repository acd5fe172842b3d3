# A selection this program holds, served to pastes through real pipes; no compositor needed.
tw_add_qtest(tst_selectionsource SOURCES ${TW_TEST_DIR}/tst_selectionsource.cpp
  LIBS tw_platform_wayland LABELS wayland)
