# Loopback TLS-PSK handshake time, against which the listener's handshake deadline is set.
add_executable(handshake_bench ${CMAKE_CURRENT_LIST_DIR}/handshake_bench.cpp)
target_link_libraries(handshake_bench PRIVATE tw_strict tw_platform_net tw_core)
