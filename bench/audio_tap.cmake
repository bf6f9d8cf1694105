# orlent-audio-tap: throughput of mixToMono and of Output's resampler against
# libsamplerate's linear converter, and the I/O handler's time per block
# while the reader of standard output is stalled.
find_library(ORLENT_SAMPLERATE_LIBRARY samplerate)
find_path(ORLENT_SAMPLERATE_INCLUDE samplerate.h)
if(ORLENT_SAMPLERATE_LIBRARY AND ORLENT_SAMPLERATE_INCLUDE)
  add_executable(audio_tap_bench ${CMAKE_CURRENT_LIST_DIR}/audio_tap_bench.cc)
  target_include_directories(audio_tap_bench PRIVATE ${ORLENT_SAMPLERATE_INCLUDE})
  target_link_libraries(audio_tap_bench PRIVATE orlent_audio_tap_lib orlent_audio_tap_simulated
                        ${ORLENT_SAMPLERATE_LIBRARY})
else()
  message(STATUS "audio_tap_bench skipped: libsamplerate0-dev is not installed")
endif()

# The signals of bench/audio_tap_sound_server.sh.
add_executable(audio_tap_signal ${CMAKE_CURRENT_LIST_DIR}/audio_tap_signal.cc)
