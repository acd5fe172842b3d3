# Two machines end to end: the real program in each test host, driven through its control
# interface and through "physical" input on each host's own display.
add_library(tw_e2e_host STATIC ${TW_TEST_DIR}/e2ehost.cpp ${TW_TEST_DIR}/e2ehost.h)
target_include_directories(tw_e2e_host PUBLIC ${TW_TEST_DIR})
target_link_libraries(tw_e2e_host PUBLIC Qt6::Core Qt6::DBus tw_x11_testclient PRIVATE tw_strict)
target_compile_definitions(tw_e2e_host PRIVATE TW_E2E_SESSION="${TW_TEST_DIR}/hostsession.sh")
set(TW_E2E_DIR ${TW_TEST_DIR})

target_compile_definitions(tw_e2e_host PRIVATE TW_E2E_PROGRAM="$<TARGET_FILE:twinhollow>"
  TW_E2E_CTL="$<TARGET_FILE:twinhollowctl>")

tw_add_qtest(tst_e2e_twohosts SOURCES ${TW_TEST_DIR}/tst_e2e_twohosts.cpp
  LIBS tw_e2e_host tw_x11_testclient
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS e2e testhosts TIMEOUT 300)
# Holds the clipboard with several types, for the clipboard cases.
add_executable(e2e_clipboardowner ${TW_TEST_DIR}/clipboardowner.cpp)
target_link_libraries(e2e_clipboardowner PRIVATE tw_strict Qt6::Gui)
target_compile_definitions(tst_e2e_twohosts PRIVATE
  TW_E2E_CLIPBOARD_OWNER="$<TARGET_FILE:e2e_clipboardowner>")
add_dependencies(tst_e2e_twohosts twinhollow twinhollowctl e2e_clipboardowner)
set_tests_properties(tst_e2e_twohosts PROPERTIES RESOURCE_LOCK testhosts)

# The demo of scripts/run.sh on a machine without a desktop (scripts/demo.sh).
add_executable(e2e_demo ${TW_TEST_DIR}/e2e_demo.cpp)
target_link_libraries(e2e_demo PRIVATE tw_strict tw_e2e_host tw_x11_testclient)
add_dependencies(e2e_demo twinhollow twinhollowctl)

# Edge switching between the two hosts, pushed by each host's own mouse.
tw_add_qtest(tst_e2e_edge SOURCES ${TW_TEST_DIR}/tst_e2e_edge.cpp LIBS tw_e2e_host tw_x11_testclient
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS e2e testhosts TIMEOUT 240)
# A peer that knows only the fifteen cases.
add_executable(e2e_basepeer ${TW_TEST_DIR}/basepeer.cpp)
target_link_libraries(e2e_basepeer PRIVATE tw_strict tw_core tw_platform_net Qt6::Core)
target_compile_definitions(tst_e2e_edge PRIVATE TW_E2E_BASEPEER="$<TARGET_FILE:e2e_basepeer>")
add_dependencies(tst_e2e_edge twinhollow twinhollowctl e2e_basepeer)
set_tests_properties(tst_e2e_edge PROPERTIES RESOURCE_LOCK testhosts)

# Two machines that cannot discover each other: pairing and linking by address.
tw_add_qtest(tst_e2e_address SOURCES ${TW_TEST_DIR}/tst_e2e_address.cpp LIBS tw_e2e_host
  WRAPPER ${CMAKE_COMMAND} -E env TWO_HOSTS_IPV6=1 bash ${TW_TOOLS}/in-testhosts.sh
  LABELS e2e testhosts TIMEOUT 300)
add_dependencies(tst_e2e_address twinhollow twinhollowctl)
set_tests_properties(tst_e2e_address PROPERTIES RESOURCE_LOCK testhosts)

# A on a headless compositor with the Wayland test client, B on Xvfb, both programs paired.
add_library(tw_e2e_wayland STATIC ${TW_TEST_DIR}/waylandhosts.cpp ${TW_TEST_DIR}/waylandhosts.h)
target_include_directories(tw_e2e_wayland PUBLIC ${PROJECT_SOURCE_DIR}/tests/platform/wayland)
target_link_libraries(tw_e2e_wayland PUBLIC tw_e2e_host tw_x11_testclient Qt6::Test PRIVATE tw_strict)
target_compile_definitions(tw_e2e_wayland PUBLIC
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tw_e2e_wayland tw_wayland_testclient)

# Driving from a Wayland desktop: A's session on a headless sway, B's on Xvfb.
tw_add_qtest(tst_e2e_wayland SOURCES ${TW_TEST_DIR}/tst_e2e_wayland.cpp LIBS tw_e2e_wayland
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS e2e testhosts wayland TIMEOUT 240)
add_dependencies(tst_e2e_wayland twinhollow twinhollowctl)
set_tests_properties(tst_e2e_wayland PROPERTIES RESOURCE_LOCK testhosts)

# Driving a Wayland desktop: A's session on Xvfb, B's on a headless sway; a client records on B.
tw_add_qtest(tst_e2e_swaydriven SOURCES ${TW_TEST_DIR}/tst_e2e_swaydriven.cpp
  LIBS tw_e2e_host tw_x11_testclient
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS e2e testhosts wayland TIMEOUT 240)
target_include_directories(tst_e2e_swaydriven PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform/wayland)
target_compile_definitions(tst_e2e_swaydriven PRIVATE
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
add_dependencies(tst_e2e_swaydriven twinhollow twinhollowctl tw_wayland_testclient)
set_tests_properties(tst_e2e_swaydriven PROPERTIES RESOURCE_LOCK testhosts)

# Driving from GNOME: A's session on a headless mutter (with PipeWire), B's on Xvfb.
tw_add_qtest(tst_e2e_mutter SOURCES ${TW_TEST_DIR}/tst_e2e_mutter.cpp
  LIBS tw_e2e_wayland tw_wayland_sessions
  WRAPPER bash ${TW_TOOLS}/in-testhosts.sh LABELS e2e testhosts wayland TIMEOUT 240)
add_dependencies(tst_e2e_mutter twinhollow twinhollowctl)
set_tests_properties(tst_e2e_mutter PROPERTIES RESOURCE_LOCK testhosts)
