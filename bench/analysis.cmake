# Analysing a recorded tone: one second of stereo per iteration.
add_executable(analysis_bench ${CMAKE_CURRENT_LIST_DIR}/analysis_bench.cpp)
target_link_libraries(analysis_bench PRIVATE vantor_analysis vantor_mmsys benchmark::benchmark)
