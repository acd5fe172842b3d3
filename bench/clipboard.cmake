# Key latency while a large clipboard crosses, beside the idle figure.
add_executable(clipboard_bench ${CMAKE_CURRENT_LIST_DIR}/clipboard_bench.cpp)
target_link_libraries(clipboard_bench PRIVATE tw_strict tw_app tw_fake_app tw_platform_net tw_core)
