# Qt's X11 clipboard on a private Xvfb, with xclip as the program that pastes.
tw_add_qtest(tst_qtclipboard SOURCES ${TW_TEST_DIR}/tst_qtclipboard.cpp
  LIBS tw_platform_desktop Qt6::Gui WRAPPER ${TW_TOOLS}/with-xvfb.sh LABELS x11)
