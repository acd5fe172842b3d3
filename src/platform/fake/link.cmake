# In-memory keychain, path monitor and wake monitor for tests of the link logic.
add_library(tw_fake_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fakekeychain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakekeychain.h
  ${CMAKE_CURRENT_LIST_DIR}/fakepathmonitor.h
  ${CMAKE_CURRENT_LIST_DIR}/fakewakemonitor.h)
target_include_directories(tw_fake_link PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tw_fake_link PUBLIC tw_link Qt6::Core PRIVATE tw_strict)
