# The recognition library's encoder and decoder times per model file, and
# the machine's FMA peak: bench/model_types.sh runs it.
add_executable(bench_model_speed ${CMAKE_CURRENT_LIST_DIR}/model_speed_bench.cc)
target_link_libraries(bench_model_speed PRIVATE whisper Threads::Threads)
