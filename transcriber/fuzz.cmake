# libFuzzer harnesses of orlent-whisper's outside input (ORLENT_FUZZ=ON, clang):
#   grammar_parser_fuzz   the GBNF grammar parser and its recursion check
#   command_line_fuzz     response file, option parser, usage listing
#   audio_<c>_fuzz        read_audio_data on bytes, one per container
#   transcript_fuzz       JSON transcript and karaoke script, with properties
# Each compiles the code it reaches with the fuzzer's coverage and the address
# and undefined-behaviour sanitizers. The recognition library is not linked:
# the result stand-in answers the few queries the code makes. Seed corpora:
# tools/make-fuzz-seeds.sh; a campaign: tools/fuzz-campaign.sh.
#
# Included from transcriber/CMakeLists.txt.

set(ORLENT_FUZZ_FLAGS -g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(dir ${CMAKE_CURRENT_LIST_DIR})
# The harnesses and the code they reach include headers of every library
# folder, and "testing/..." from the transcriber's own.
set(ORLENT_FUZZ_INCLUDES ${dir} ${dir}/orlent_grammar ${dir}/orlent_settings ${dir}/orlent_audio_input
                         ${dir}/orlent_transcript_output)

# Instrumented objects shared by several harnesses.
function(orlent_fuzz_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_compile_options(${name} PRIVATE ${ORLENT_FUZZ_FLAGS} -fsanitize=fuzzer-no-link)
  target_include_directories(${name} PRIVATE ${ORLENT_FUZZ_INCLUDES})
  target_link_libraries(${name} PRIVATE orlent_grammar)
endfunction()

function(orlent_fuzzer name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${ORLENT_FUZZ_FLAGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${ORLENT_FUZZ_INCLUDES})
  target_link_libraries(${name} PRIVATE orlent_grammar)
endfunction()

get_target_property(grammar_sources orlent_grammar SOURCES)
orlent_fuzzer(grammar_parser_fuzz ${dir}/orlent_grammar/grammar_parser_fuzz.cc ${grammar_sources})

get_target_property(settings_sources orlent_settings SOURCES)
orlent_fuzz_objects(orlent_settings_fuzz_objects ${settings_sources} ${dir}/testing/whisper_results_stand_in.cc)

orlent_fuzzer(command_line_fuzz ${dir}/orlent_settings/command_line_fuzz.cc $<TARGET_OBJECTS:orlent_settings_fuzz_objects>)

set(audio ${dir}/orlent_audio_input)
orlent_fuzz_objects(orlent_audio_fuzz_objects ${audio}/common_whisper.cc ${audio}/linear_resampler.cc
                    ${audio}/mp3_gapless.cc ${audio}/ogg_decoders.cc ${audio}/ogg_opus_reader.cc
                    ${audio}/miniaudio_impl.c)
target_compile_options(orlent_audio_fuzz_objects PRIVATE $<$<COMPILE_LANGUAGE:C>:-w -fwrapv>)
target_link_libraries(orlent_audio_fuzz_objects PRIVATE PkgConfig::ORLENT_OGG)
foreach(container wav mp3 flac vorbis opus)
  orlent_fuzzer(audio_${container}_fuzz ${audio}/audio_input_fuzz.cc $<TARGET_OBJECTS:orlent_audio_fuzz_objects>)
  target_compile_definitions(audio_${container}_fuzz PRIVATE ORLENT_FUZZ_CONTAINER="${container}")
  target_link_libraries(audio_${container}_fuzz PRIVATE PkgConfig::ORLENT_OGG m)
endforeach()

pkg_check_modules(ORLENT_AVUTIL REQUIRED IMPORTED_TARGET libavutil)
get_target_property(output_sources orlent_transcript_output SOURCES)
orlent_fuzz_objects(orlent_output_fuzz_objects ${output_sources})
orlent_fuzzer(transcript_fuzz ${dir}/orlent_transcript_output/transcript_fuzz.cc $<TARGET_OBJECTS:orlent_output_fuzz_objects>
              $<TARGET_OBJECTS:orlent_settings_fuzz_objects>)
target_link_libraries(transcript_fuzz PRIVATE PkgConfig::ORLENT_AVUTIL)
