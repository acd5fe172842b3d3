pkg_check_modules(TW_TEST_WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon)

# Windows and, for "physical" input, a virtual keyboard and pointer of its own: the protocols
# the program's own code is generated from.
add_executable(tw_wayland_testclient ${TW_TEST_DIR}/waylandtestclient.cpp)
target_link_libraries(tw_wayland_testclient PRIVATE tw_strict tw_wayland_protocols
  PkgConfig::TW_TEST_WAYLAND)

# The headless compositors as the throwaway user, and mutter's remote-desktop input.
add_library(tw_wayland_sessions STATIC
  ${TW_TEST_DIR}/swaysession.cpp ${TW_TEST_DIR}/swaysession.h
  ${TW_TEST_DIR}/muttersession.cpp ${TW_TEST_DIR}/muttersession.h
  ${TW_TEST_DIR}/mutterinput.cpp ${TW_TEST_DIR}/mutterinput.h)
target_include_directories(tw_wayland_sessions PUBLIC ${TW_TEST_DIR})
target_link_libraries(tw_wayland_sessions PUBLIC Qt6::Core Qt6::DBus Qt6::Test PRIVATE tw_strict)

# What the tests against those compositors share: the test client's process, the services
# opened there, the checks of posted and captured input, and the programs that copy, paste and
# own the clipboard there.
add_library(tw_wayland_fixtures STATIC
  ${TW_TEST_DIR}/waylandclientprocess.h
  ${TW_TEST_DIR}/swayservices.cpp ${TW_TEST_DIR}/swayservices.h
  ${TW_TEST_DIR}/injectorfixture.cpp ${TW_TEST_DIR}/injectorfixture.h
  ${TW_TEST_DIR}/capturefixture.cpp ${TW_TEST_DIR}/capturefixture.h
  ${TW_TEST_DIR}/wlcopy.cpp ${TW_TEST_DIR}/wlcopy.h ${TW_TEST_DIR}/wlpaste.cpp ${TW_TEST_DIR}/wlpaste.h
  ${TW_TEST_DIR}/clipboardownerprocess.cpp ${TW_TEST_DIR}/clipboardownerprocess.h)
target_link_libraries(tw_wayland_fixtures PUBLIC tw_wayland_sessions tw_platform_wayland
  PRIVATE tw_strict)
target_compile_definitions(tw_wayland_fixtures PUBLIC
  TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>"
  TW_WAYLAND_CLIPBOARD_OWNER="$<TARGET_FILE:tw_waylandclipboardowner>")
add_dependencies(tw_wayland_fixtures tw_wayland_testclient tw_waylandclipboardowner)

# A test against a headless compositor, with the fixtures.
function(tw_add_wayland_test name)
  cmake_parse_arguments(W "" "" "LIBS" ${ARGN})
  tw_add_qtest(${name} SOURCES ${TW_TEST_DIR}/${name}.cpp LIBS tw_wayland_fixtures ${W_LIBS}
    LABELS wayland TIMEOUT 300)
endfunction()

tw_add_wayland_test(tst_waylandeventservices)
tw_add_wayland_test(tst_waylandcapture)
tw_add_wayland_test(tst_waylandcapturemutter)
tw_add_wayland_test(tst_muttereventservices)
tw_add_wayland_test(tst_waylandrecording)

tw_add_qtest(tst_waylandsession SOURCES ${TW_TEST_DIR}/tst_waylandsession.cpp
  LIBS tw_platform_wayland Qt6::Network)
