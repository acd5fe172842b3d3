pkg_check_modules(TW_TEST_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)

# Windows and, for "physical" input, a virtual keyboard and pointer of its own: the protocols
# the program's own code is generated from.
add_executable(tw_wayland_testclient ${TW_TEST_DIR}/waylandtestclient.cpp)
target_link_libraries(tw_wayland_testclient PRIVATE tw_strict tw_wayland_protocols
  PkgConfig::TW_TEST_WAYLAND)

tw_add_qtest(tst_waylandeventservices SOURCES ${TW_TEST_DIR}/tst_waylandeventservices.cpp
  ${TW_TEST_DIR}/swaysession.cpp ${TW_TEST_DIR}/swaysession.h
  LIBS tw_platform_wayland LABELS wayland TIMEOUT 300)
target_compile_definitions(tst_waylandeventservices PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_waylandeventservices tw_wayland_testclient)

tw_add_qtest(tst_waylandsession SOURCES ${TW_TEST_DIR}/tst_waylandsession.cpp
  LIBS tw_platform_wayland Qt6::Network)

tw_add_qtest(tst_waylandcapture SOURCES ${TW_TEST_DIR}/tst_waylandcapture.cpp
  ${TW_TEST_DIR}/swaysession.cpp ${TW_TEST_DIR}/swaysession.h
  LIBS tw_platform_wayland LABELS wayland TIMEOUT 300)
target_compile_definitions(tst_waylandcapture PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_waylandcapture tw_wayland_testclient)

tw_add_qtest(tst_waylandcapturemutter SOURCES ${TW_TEST_DIR}/tst_waylandcapturemutter.cpp
  ${TW_TEST_DIR}/muttersession.cpp ${TW_TEST_DIR}/muttersession.h
  ${TW_TEST_DIR}/mutterinput.cpp ${TW_TEST_DIR}/mutterinput.h
  ${TW_TEST_DIR}/swaysession.cpp ${TW_TEST_DIR}/swaysession.h
  LIBS tw_platform_wayland Qt6::DBus LABELS wayland TIMEOUT 300)
target_compile_definitions(tst_waylandcapturemutter PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_waylandcapturemutter tw_wayland_testclient)

tw_add_qtest(tst_muttereventservices SOURCES ${TW_TEST_DIR}/tst_muttereventservices.cpp
  ${TW_TEST_DIR}/muttersession.cpp ${TW_TEST_DIR}/muttersession.h
  ${TW_TEST_DIR}/mutterinput.cpp ${TW_TEST_DIR}/mutterinput.h
  ${TW_TEST_DIR}/swaysession.cpp ${TW_TEST_DIR}/swaysession.h
  LIBS tw_platform_wayland Qt6::DBus LABELS wayland TIMEOUT 300)
target_compile_definitions(tst_muttereventservices PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_muttereventservices tw_wayland_testclient)

tw_add_qtest(tst_waylandrecording SOURCES ${TW_TEST_DIR}/tst_waylandrecording.cpp
  ${TW_TEST_DIR}/swaysession.cpp ${TW_TEST_DIR}/swaysession.h
  LIBS tw_platform_wayland LABELS wayland TIMEOUT 300)
target_compile_definitions(tst_waylandrecording PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_waylandrecording tw_wayland_testclient)
