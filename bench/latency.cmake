# End-to-end latency between the two test hosts (bench/latency.sh runs it): Twinhollow against
# the floors and Barrier. The relay is the minimal remote keyboard and mouse, the floor.
add_executable(latency_relay ${CMAKE_CURRENT_LIST_DIR}/latency_relay.cpp)
target_link_libraries(latency_relay PRIVATE tw_strict PkgConfig::X11LIBS)

# It drives the programs through the end-to-end test harness, built with the tests.
if(TWINHOLLOW_BUILD_TESTS)
  add_executable(latency_bench ${CMAKE_CURRENT_LIST_DIR}/latency_bench.cpp)
  target_link_libraries(latency_bench PRIVATE tw_strict tw_e2e_host tw_x11_testclient tw_platform_net
    tw_core Qt6::Gui)
  target_compile_definitions(latency_bench PRIVATE TW_LATENCY_RELAY="$<TARGET_FILE:latency_relay>"
    TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
  add_dependencies(latency_bench latency_relay twinhollow twinhollowctl tw_wayland_testclient)
endif()

# A (X11) driving B on X11 and on a headless sway, in turns (bench/wayland_latency.sh runs it).
if(TWINHOLLOW_BUILD_TESTS)
  add_executable(wayland_latency_bench ${CMAKE_CURRENT_LIST_DIR}/wayland_latency_bench.cpp)
  target_link_libraries(wayland_latency_bench PRIVATE tw_strict tw_e2e_host tw_x11_testclient
    Qt6::Core)
  target_compile_definitions(wayland_latency_bench PRIVATE
    TW_WAYLAND_TESTCLIENT="$<TARGET_FILE:tw_wayland_testclient>")
  add_dependencies(wayland_latency_bench twinhollow twinhollowctl tw_wayland_testclient)
endif()
