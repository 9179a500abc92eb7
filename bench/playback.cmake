# Playback on a paced sound-server test device: CPU per second of looped sound, the time to the
# first frame and the time a reset takes. bench/playback-cpu runs it on each server beside
# speaker-test and aplay.
add_executable(playback_bench ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp)
target_link_libraries(playback_bench PRIVATE vantor_mmsys benchmark::benchmark)
# The recording target and the format the tests use too.
target_include_directories(playback_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
