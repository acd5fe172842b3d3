tw_add_qtest(tst_pairingexchange SOURCES ${TW_TEST_DIR}/tst_pairingexchange.cpp
  LIBS tw_link tw_platform_net tw_fake_net Qt6::Network LABELS link TIMEOUT 120)

# A real pairing between the two test hosts, each side a pairing_node of its own.
add_executable(pairing_node ${TW_TEST_DIR}/pairing_node.cpp)
target_link_libraries(pairing_node PRIVATE tw_strict tw_link tw_platform_net tw_platform_avahi)
tw_add_qtest(tst_pairingtwohosts SOURCES ${TW_TEST_DIR}/tst_pairingtwohosts.cpp
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS link testhosts TIMEOUT 180)
target_compile_definitions(tst_pairingtwohosts PRIVATE TW_PAIRING_NODE="$<TARGET_FILE:pairing_node>")
add_dependencies(tst_pairingtwohosts pairing_node)
set_tests_properties(tst_pairingtwohosts PROPERTIES RESOURCE_LOCK testhosts)
