# A keyless attacker against the link and pairing ports in the two test hosts, while the real
# peer links and a real joiner pairs.
# link_node and pairing_node come from linktwohosts.cmake and pairing.cmake.
tw_add_qtest(tst_hostiletwohosts SOURCES ${TW_TEST_DIR}/tst_hostiletwohosts.cpp
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS link testhosts TIMEOUT 180)
target_compile_definitions(tst_hostiletwohosts PRIVATE TW_LINK_NODE="$<TARGET_FILE:link_node>"
  TW_PAIRING_NODE="$<TARGET_FILE:pairing_node>"
  TW_HOSTILE_PEER="${TW_TEST_DIR}/hostile_peer.py")
add_dependencies(tst_hostiletwohosts link_node pairing_node)
set_tests_properties(tst_hostiletwohosts PROPERTIES RESOURCE_LOCK testhosts)
