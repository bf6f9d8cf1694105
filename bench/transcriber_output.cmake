# The program's own cost around the recognition library: orlent-whisper with
# every plain transcript format against a minimal driver; run by
# bench/transcriber_output.sh.
add_executable(bench_minimal_transcriber ${CMAKE_CURRENT_LIST_DIR}/transcriber_output_minimal.cc)
target_link_libraries(bench_minimal_transcriber PRIVATE orlent_transcriber)
