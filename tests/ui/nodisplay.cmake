# The real program without a display it can open (no discovery starts: it ends before that).
tw_add_qtest(tst_programnodisplay SOURCES ${TW_TEST_DIR}/tst_programnodisplay.cpp LABELS ui
  TIMEOUT 60)
target_compile_definitions(tst_programnodisplay PRIVATE TW_PROGRAM="$<TARGET_FILE:twinhollow>")
add_dependencies(tst_programnodisplay twinhollow)
