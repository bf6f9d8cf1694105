# Transcript output: the live segment printer, the output-file opener and the
# transcript writers, with their tests.
#
# Included from transcriber/CMakeLists.txt. The library calls the recognition
# library's result queries but does not link it: whoever links the library
# chooses the implementation. orlent_transcriber links the real `whisper`;
# the writer and printer tests link `orlent_whisper_stand_in`, which answers
# the same queries from results the test chooses.

set(ORLENT_OUTPUT_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(orlent_transcript_output STATIC
  ${ORLENT_OUTPUT_DIR}/console_styles.cc
  ${ORLENT_OUTPUT_DIR}/fout_factory.cc
  ${ORLENT_OUTPUT_DIR}/json_emitter.cc
  ${ORLENT_OUTPUT_DIR}/output_csv.cc
  ${ORLENT_OUTPUT_DIR}/output_json.cc
  ${ORLENT_OUTPUT_DIR}/output_lrc.cc
  ${ORLENT_OUTPUT_DIR}/output_score.cc
  ${ORLENT_OUTPUT_DIR}/output_srt.cc
  ${ORLENT_OUTPUT_DIR}/output_txt.cc
  ${ORLENT_OUTPUT_DIR}/output_vtt.cc
  ${ORLENT_OUTPUT_DIR}/output_wts.cc
  ${ORLENT_OUTPUT_DIR}/script_quoting.cc
  ${ORLENT_OUTPUT_DIR}/segment_printer.cc
  ${ORLENT_OUTPUT_DIR}/speaker_estimate.cc
  ${ORLENT_OUTPUT_DIR}/timestamps.cc
  ${ORLENT_OUTPUT_DIR}/transcript_emitter.cc
  ${ORLENT_OUTPUT_DIR}/transcript_writers.cc
)
target_include_directories(orlent_transcript_output PUBLIC ${ORLENT_OUTPUT_DIR})
# orlent_grammar brings the library's headers (whisper_params.h includes the
# grammar parser's), without linking the library.
target_link_libraries(orlent_transcript_output PUBLIC orlent_grammar)

if(ORLENT_TESTS)
  add_library(orlent_whisper_stand_in STATIC ${ORLENT_OUTPUT_DIR}/testing/whisper_results_stand_in.cc)
  target_include_directories(orlent_whisper_stand_in PUBLIC ${ORLENT_OUTPUT_DIR})
  target_link_libraries(orlent_whisper_stand_in PUBLIC orlent_grammar)

  # The writers, the printer and their helpers, over the stand-in. The
  # settings record is compiled in; it needs nothing of the library beyond
  # what the stand-in defines.
  add_executable(transcript_output_test
    ${ORLENT_OUTPUT_DIR}/console_styles_test.cc
    ${ORLENT_OUTPUT_DIR}/fout_factory_test.cc
    ${ORLENT_OUTPUT_DIR}/output_json_test.cc
    ${ORLENT_OUTPUT_DIR}/output_wts_test.cc
    ${ORLENT_OUTPUT_DIR}/plain_writers_test.cc
    ${ORLENT_OUTPUT_DIR}/script_quoting_test.cc
    ${ORLENT_OUTPUT_DIR}/segment_printer_test.cc
    ${ORLENT_OUTPUT_DIR}/speaker_estimate_test.cc
    ${ORLENT_OUTPUT_DIR}/timestamps_test.cc
    ${ORLENT_OUTPUT_DIR}/transcript_emitter_test.cc
    ${ORLENT_OUTPUT_DIR}/transcript_writers_test.cc
    ${ORLENT_OUTPUT_DIR}/whisper_params.cc
  )
  target_link_libraries(transcript_output_test PRIVATE
    orlent_transcript_output orlent_whisper_stand_in orlent_test_support GTest::gtest_main)
  gtest_discover_tests(transcript_output_test)
endif()

if(ORLENT_TESTS)
  # The printer and the files through the real program, with forged models
  # and the spoken fixtures.
  add_executable(transcript_output_run_test ${ORLENT_OUTPUT_DIR}/transcript_output_run_test.cc)
  target_link_libraries(transcript_output_run_test PRIVATE orlent_test_support GTest::gtest_main)
  target_include_directories(transcript_output_run_test PRIVATE ${ORLENT_OUTPUT_DIR})
  target_compile_definitions(transcript_output_run_test PRIVATE
    ORLENT_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures"
    ORLENT_MODEL_DIR="${ORLENT_MODEL_DIR}"
    ORLENT_WHISPER_BIN="$<TARGET_FILE:orlent-whisper>")
  add_dependencies(transcript_output_run_test orlent-whisper orlent_models orlent_audio_fixtures)
  gtest_discover_tests(transcript_output_run_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()

if(ORLENT_TESTS)
  # The JSON transcript and the karaoke script through the real program; the
  # karaoke runs source the script and let ffmpeg render it.
  add_executable(json_and_karaoke_run_test ${ORLENT_OUTPUT_DIR}/json_and_karaoke_run_test.cc)
  target_link_libraries(json_and_karaoke_run_test PRIVATE orlent_transcript_output orlent_test_support GTest::gtest_main)
  target_compile_definitions(json_and_karaoke_run_test PRIVATE
    ORLENT_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures"
    ORLENT_MODEL_DIR="${ORLENT_MODEL_DIR}"
    ORLENT_WHISPER_BIN="$<TARGET_FILE:orlent-whisper>")
  add_dependencies(json_and_karaoke_run_test orlent-whisper orlent_models orlent_audio_fixtures)
  gtest_discover_tests(json_and_karaoke_run_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()

if(ORLENT_TESTS)
  # The transcript files read by independent readers of each format (npm
  # packages pinned by tools/transcript-readers/package-lock.json).
  set(ORLENT_READERS_SOURCE ${CMAKE_SOURCE_DIR}/tools/transcript-readers)
  set(ORLENT_READERS_DIR ${CMAKE_BINARY_DIR}/transcript-readers)
  find_program(ORLENT_NODE node REQUIRED)
  add_custom_command(
    OUTPUT ${ORLENT_READERS_DIR}/node_modules/.orlent-lock ${ORLENT_READERS_DIR}/read-transcripts.js
    COMMAND ${ORLENT_READERS_SOURCE}/install.sh ${ORLENT_READERS_DIR}
    DEPENDS ${ORLENT_READERS_SOURCE}/install.sh ${ORLENT_READERS_SOURCE}/package.json
            ${ORLENT_READERS_SOURCE}/package-lock.json ${ORLENT_READERS_SOURCE}/read-transcripts.js
    COMMENT "Installing the transcript readers"
    VERBATIM)
  add_custom_target(orlent_transcript_readers ALL
    DEPENDS ${ORLENT_READERS_DIR}/node_modules/.orlent-lock ${ORLENT_READERS_DIR}/read-transcripts.js)

  add_executable(transcript_readers_run_test ${ORLENT_OUTPUT_DIR}/transcript_readers_run_test.cc)
  target_link_libraries(transcript_readers_run_test PRIVATE orlent_test_support GTest::gtest_main)
  target_include_directories(transcript_readers_run_test PRIVATE ${ORLENT_OUTPUT_DIR})
  target_compile_definitions(transcript_readers_run_test PRIVATE
    ORLENT_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures"
    ORLENT_MODEL_DIR="${ORLENT_MODEL_DIR}"
    ORLENT_WHISPER_BIN="$<TARGET_FILE:orlent-whisper>"
    ORLENT_TRANSCRIPT_READERS="${ORLENT_READERS_DIR}"
    ORLENT_NODE="${ORLENT_NODE}")
  add_dependencies(transcript_readers_run_test orlent-whisper orlent_models orlent_audio_fixtures
                   orlent_transcript_readers)
  gtest_discover_tests(transcript_readers_run_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()
