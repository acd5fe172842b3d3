# A live peer link between the two test hosts, each side a link_node of its own.
add_executable(link_node ${TW_TEST_DIR}/link_node.cpp)
target_link_libraries(link_node PRIVATE tw_strict tw_link tw_platform_net tw_platform_avahi
  tw_platform_session)
tw_add_qtest(tst_linktwohosts SOURCES ${TW_TEST_DIR}/tst_linktwohosts.cpp
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS link testhosts TIMEOUT 240)
target_compile_definitions(tst_linktwohosts PRIVATE TW_LINK_NODE="$<TARGET_FILE:link_node>")
add_dependencies(tst_linktwohosts link_node)
set_tests_properties(tst_linktwohosts PROPERTIES RESOURCE_LOCK testhosts)
