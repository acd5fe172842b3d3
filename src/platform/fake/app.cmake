# In-memory login item, notifier, session lock and clipboard for tests of the application state.
add_library(tw_fake_app INTERFACE)
target_sources(tw_fake_app INTERFACE
  ${CMAKE_CURRENT_LIST_DIR}/fakeloginitem.h
  ${CMAKE_CURRENT_LIST_DIR}/fakenotifier.h
  ${CMAKE_CURRENT_LIST_DIR}/fakesessionlock.h
  ${CMAKE_CURRENT_LIST_DIR}/fakeclipboard.h
  ${CMAKE_CURRENT_LIST_DIR}/fakeedgewatch.h)
target_include_directories(tw_fake_app INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../.. ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tw_fake_app INTERFACE Qt6::Core)
