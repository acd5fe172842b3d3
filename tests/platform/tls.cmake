# TLS-PSK over loopback, also against the openssl command-line tools.
tw_add_qtest(tst_tls SOURCES ${TW_TEST_DIR}/tls_test.cpp LIBS tw_platform_net tw_core LABELS platform TIMEOUT 180)
