pkg_check_modules(TW_TEST_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
pkg_get_variable(TW_TEST_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)

# The test client's window protocols, generated C without our C++ warning set.
add_library(tw_wayland_testprotocols STATIC)
set_target_properties(tw_wayland_testprotocols PROPERTIES LINKER_LANGUAGE C)
tw_wayland_protocol(tw_wayland_testprotocols
  ${TW_TEST_WAYLAND_PROTOCOLS}/stable/xdg-shell/xdg-shell.xml)
tw_wayland_protocol(tw_wayland_testprotocols
  ${TW_TEST_WAYLAND_PROTOCOLS}/unstable/xdg-output/xdg-output-unstable-v1.xml)
target_link_libraries(tw_wayland_testprotocols PUBLIC PkgConfig::TW_TEST_WAYLAND)

add_executable(tw_wayland_testclient ${TW_TEST_DIR}/waylandtestclient.cpp)
target_link_libraries(tw_wayland_testclient PRIVATE tw_strict tw_wayland_testprotocols)

tw_add_qtest(tst_waylandeventservices SOURCES ${TW_TEST_DIR}/tst_waylandeventservices.cpp
  ${TW_TEST_DIR}/swaysession.cpp ${TW_TEST_DIR}/swaysession.h
  LIBS tw_platform_wayland LABELS wayland TIMEOUT 300)
target_compile_definitions(tst_waylandeventservices PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_waylandeventservices tw_wayland_testclient)

tw_add_qtest(tst_waylandsession SOURCES ${TW_TEST_DIR}/tst_waylandsession.cpp
  LIBS tw_platform_wayland Qt6::Network)
