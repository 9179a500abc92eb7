# How soon Vantor's first window is up, against a bare Qt main window (bench/startup-time).
find_package(X11 REQUIRED)
add_executable(first_window ${CMAKE_CURRENT_LIST_DIR}/first_window.cpp)
target_link_libraries(first_window PRIVATE X11::X11)

add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_link_libraries(bare_window PRIVATE Qt6::Widgets)
