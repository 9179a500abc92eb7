# What each sound server does with sound a stream asks to replace before it is played
# (bench/playback-cpu runs it on both servers).
add_executable(pulse_replace ${CMAKE_CURRENT_LIST_DIR}/pulse_replace.cpp)
target_link_libraries(pulse_replace PRIVATE vantor_mmsys) # for libpulse
