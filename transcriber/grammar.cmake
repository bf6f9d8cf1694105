# The GBNF grammar parser: library, tests and fuzz harness.
#
# Included from transcriber/CMakeLists.txt. Paths are taken from this file's
# own directory, so the file also works when included from elsewhere.
#
# The parser uses nothing of the recognition library but the
# whisper_grammar_element type from whisper.h (which includes ggml.h). It
# therefore takes the library's include directories instead of linking the
# `whisper` target: that keeps the tests and the fuzzer from building and
# linking the whole library. Programs that call the library link `whisper`
# themselves.

set(ORLENT_GRAMMAR_DIR ${CMAKE_CURRENT_LIST_DIR})

if(NOT EXISTS ${WHISPER_SOURCE_DIR}/include/whisper.h)
  message(FATAL_ERROR "grammar parser: whisper.h not found under WHISPER_SOURCE_DIR "
                      "('${WHISPER_SOURCE_DIR}'); the top-level project prepares it")
endif()
set(ORLENT_GRAMMAR_WHISPER_INCLUDES ${WHISPER_SOURCE_DIR}/include ${WHISPER_SOURCE_DIR}/ggml/include)

add_library(orlent_grammar STATIC ${ORLENT_GRAMMAR_DIR}/grammar_parser.cc ${ORLENT_GRAMMAR_DIR}/grammar_recursion.cc)
target_include_directories(orlent_grammar PUBLIC ${ORLENT_GRAMMAR_DIR})
target_include_directories(orlent_grammar SYSTEM PUBLIC ${ORLENT_GRAMMAR_WHISPER_INCLUDES})

if(ORLENT_TESTS)
  if(NOT TARGET GTest::gtest_main)
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  add_executable(grammar_parser_test ${ORLENT_GRAMMAR_DIR}/grammar_parser_test.cc
    ${ORLENT_GRAMMAR_DIR}/grammar_recursion_test.cc)
  target_link_libraries(grammar_parser_test PRIVATE orlent_grammar GTest::gtest_main)
  gtest_discover_tests(grammar_parser_test)
endif()

if(ORLENT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORLENT_FUZZ needs clang and its libFuzzer, but the C++ compiler is "
                        "${CMAKE_CXX_COMPILER_ID}; configure a fresh build directory with "
                        "CC=clang CXX=clang++")
  endif()
  # The harness compiles the parser itself so that it carries libFuzzer's
  # coverage instrumentation and the sanitizers.
  add_executable(grammar_parser_fuzz
    ${ORLENT_GRAMMAR_DIR}/grammar_parser_fuzz.cc
    ${ORLENT_GRAMMAR_DIR}/grammar_parser.cc
    ${ORLENT_GRAMMAR_DIR}/grammar_recursion.cc)
  target_include_directories(grammar_parser_fuzz PRIVATE ${ORLENT_GRAMMAR_DIR})
  target_include_directories(grammar_parser_fuzz SYSTEM PRIVATE ${ORLENT_GRAMMAR_WHISPER_INCLUDES})
  target_compile_options(grammar_parser_fuzz PRIVATE
    -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(grammar_parser_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
