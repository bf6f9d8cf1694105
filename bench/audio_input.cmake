# Audio loading against ffmpeg: bench/audio_input.sh runs both.
add_executable(bench_read_audio ${CMAKE_CURRENT_LIST_DIR}/read_audio_bench.cc)
target_link_libraries(bench_read_audio PRIVATE orlent_transcriber)
