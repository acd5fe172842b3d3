# In-memory connection and service discovery for unit tests of the network logic.
add_library(tw_fake_net STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fakeconnection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakeconnection.h
  ${CMAKE_CURRENT_LIST_DIR}/fakediscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakediscovery.h)
target_include_directories(tw_fake_net PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tw_fake_net PUBLIC tw_core Qt6::Core PRIVATE tw_strict)
