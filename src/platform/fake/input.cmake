add_library(tw_fake_input STATIC ${CMAKE_CURRENT_LIST_DIR}/fakeeventservices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fakeeventservices.h)
target_include_directories(tw_fake_input PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(tw_fake_input PUBLIC tw_input PRIVATE tw_strict)
