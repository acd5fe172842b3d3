# Loopback round trip of one framed message: TLS-PSK against plain TCP.
add_executable(roundtrip_bench ${CMAKE_CURRENT_LIST_DIR}/roundtrip_bench.cpp)
target_link_libraries(roundtrip_bench PRIVATE tw_strict tw_platform_net tw_core)
