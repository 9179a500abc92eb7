# What each sound server does with sound a stream asks to replace before it is played
# (bench/playback-cpu runs it on both servers).
add_executable(pulse_replace ${CMAKE_CURRENT_LIST_DIR}/pulse_replace.cpp)
target_link_libraries(pulse_replace PRIVATE PkgConfig::PULSE)

# How soon a volume change and a reset are heard on a sink played on through libpulse.
add_executable(sink_response ${CMAKE_CURRENT_LIST_DIR}/sink_response.cpp)
target_include_directories(sink_response PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(sink_response PRIVATE vantor_mmsys PkgConfig::PULSE)

# How soon a recording of a sink's monitor through libpulse gives sound.
add_executable(capture_latency ${CMAKE_CURRENT_LIST_DIR}/capture_latency.cpp)
target_include_directories(capture_latency PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(capture_latency PRIVATE vantor_mmsys)
