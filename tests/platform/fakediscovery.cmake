tw_add_qtest(tst_fakediscovery SOURCES ${TW_TEST_DIR}/fakediscovery_test.cpp LIBS tw_fake_net LABELS platform)
