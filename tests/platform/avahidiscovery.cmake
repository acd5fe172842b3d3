# AvahiDiscovery against real avahi-daemons, only ever inside the two test hosts.
add_executable(tw_avahi_probe ${TW_TEST_DIR}/avahiprobe.cpp)
target_link_libraries(tw_avahi_probe PRIVATE tw_strict tw_platform_avahi Qt6::Network)

tw_add_qtest(tw_platform_avahi_test
  SOURCES ${TW_TEST_DIR}/avahidiscovery_test.cpp
  WRAPPER ${TW_TOOLS}/in-testhosts.sh
  LABELS platform avahi testhosts
  TIMEOUT 240)
target_compile_definitions(tw_platform_avahi_test PRIVATE TW_AVAHI_PROBE="$<TARGET_FILE:tw_avahi_probe>")
add_dependencies(tw_platform_avahi_test tw_avahi_probe)
set_tests_properties(tw_platform_avahi_test PROPERTIES RESOURCE_LOCK testhosts)
# The same with avahi on IPv6 link-local beside IPv4.
add_test(NAME tw_platform_avahi_ipv6_test
  COMMAND ${CMAKE_COMMAND} -E env TWO_HOSTS_IPV6=1 ${TW_TOOLS}/in-testhosts.sh $<TARGET_FILE:tw_platform_avahi_test>)
set_tests_properties(tw_platform_avahi_ipv6_test PROPERTIES RESOURCE_LOCK testhosts TIMEOUT 240
  LABELS "platform;avahi;testhosts"
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TW_SOURCE_DIR=${PROJECT_SOURCE_DIR};TW_BINARY_DIR=${PROJECT_BINARY_DIR}")

# The lab itself: publish, browse, TCP and withdrawal in both directions with avahi's own tools.
add_test(NAME tw_testhosts_selftest
  COMMAND ${TW_TOOLS}/in-testhosts.sh bash -c "bash \"\$TW_TESTHOSTS\" selftest")
set_tests_properties(tw_testhosts_selftest PROPERTIES RESOURCE_LOCK testhosts TIMEOUT 120
  LABELS "platform;testhosts" ENVIRONMENT "TW_BINARY_DIR=${PROJECT_BINARY_DIR}")
