# What every posting backend shares: held-modifier bookkeeping, the drag type, scroll carry.
tw_add_qtest(tst_heldmodifiers SOURCES ${TW_TEST_DIR}/tst_heldmodifiers.cpp LIBS tw_input)
tw_add_qtest(tst_scrollremainder SOURCES ${TW_TEST_DIR}/tst_scrollremainder.cpp LIBS tw_input)
tw_add_qtest(tst_inputevent SOURCES ${TW_TEST_DIR}/tst_inputevent.cpp LIBS tw_input)
