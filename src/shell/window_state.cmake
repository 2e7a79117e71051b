# The window-state rules, kept apart from the GTK glue so that unit tests need no display.
add_library(tn_window_state STATIC ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp)
target_include_directories(tn_window_state PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tn_window_state PUBLIC nlohmann_json::nlohmann_json)
