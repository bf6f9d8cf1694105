#include "response_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> expand(std::vector<std::string> argv_words, bool* ok, std::string* err) {
  std::vector<char*> argv;
  for (auto& w : argv_words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> words;
  testing::internal::CaptureStderr();
  *ok = expand_response_file(static_cast<int>(argv_words.size()), argv.data(), &words);
  *err = testing::internal::GetCapturedStderr();
  return words;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(ResponseFile, LinesBecomeArguments) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"three-lines", "-m\nmodel.bin\na.wav\n", {"prog", "-m", "model.bin", "a.wav"}},
      {"no-final-newline", "-m\nmodel.bin", {"prog", "-m", "model.bin"}},
      {"carriage-return-kept", "x.wav\r\n", {"prog", "x.wav\r"}},
      {"empty-lines-kept", "\na.wav\n\n", {"prog", "", "a.wav", ""}},
      {"no-nesting", "@other.txt\n", {"prog", "@other.txt"}},
      {"blanks-kept", " -t 4 \n", {"prog", " -t 4 "}},
      {"empty-file", "", {"prog"}},
  };
  for (const auto& c : cases) {
    const std::string path = write_temp(c.name, c.bytes);
    bool ok = false;
    std::string err;
    EXPECT_EQ(expand({"prog", "@" + path}, &ok, &err), c.expected) << c.name;
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(err, "") << c.name;
  }
}

TEST(ResponseFile, OnlyALoneAtWordIsExpanded) {
  const std::string path = write_temp("list", "a.wav\n");
  const std::vector<std::vector<std::string>> unchanged = {
      {"prog", "@" + path, "b.wav"},
      {"prog", "-m", "@" + path},
      {"prog", path},
      {"prog"},
  };
  for (const auto& argv : unchanged) {
    bool ok = false;
    std::string err;
    EXPECT_EQ(expand(argv, &ok, &err), argv);
    EXPECT_TRUE(ok);
  }
}

TEST(ResponseFile, MissingFileIsReported) {
  bool ok = true;
  std::string err;
  expand({"prog", "@/nonexistent/list.txt"}, &ok, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "error: response file '/nonexistent/list.txt' not found\n");
}

}  // namespace
