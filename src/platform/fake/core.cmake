# A clock that tests move by hand.
add_library(tw_fake_core INTERFACE)
target_sources(tw_fake_core INTERFACE ${CMAKE_CURRENT_LIST_DIR}/manualclock.h)
target_include_directories(tw_fake_core INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../.. ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tw_fake_core INTERFACE tw_core)
