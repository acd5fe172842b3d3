# TLS-PSK over loopback, also against the openssl command-line tools.
tw_add_qtest(tst_tls SOURCES ${TW_TEST_DIR}/tls_test.cpp LIBS tw_platform_net tw_core LABELS platform TIMEOUT 180)
# The OpenSSL record layer alone, its ciphertext carried by hand and cut anywhere.
tw_add_qtest(tst_tlsrecordlayer SOURCES ${TW_TEST_DIR}/tlsrecordlayer_test.cpp LIBS tw_platform_net tw_core LABELS platform)
# A connection's reports on the event loop's turns.
tw_add_qtest(tst_reportqueue SOURCES ${TW_TEST_DIR}/reportqueue_test.cpp LIBS tw_platform_net LABELS platform)
# A descriptor watched on the event loop.
tw_add_qtest(tst_fdwatch SOURCES ${TW_TEST_DIR}/fdwatch_test.cpp LIBS tw_platform_loop LABELS platform)
