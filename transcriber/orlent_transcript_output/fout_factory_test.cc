#include "fout_factory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "segment_printer.h"
#include "testing/temp_dir.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct base_case {
  const char* output_name;
  const char* input;
  const char* path;
  bool to_stdout;
};

TEST(FoutFactory, BasePath) {
  const base_case cases[] = {
      {"", "talk.wav", "talk.wav", false},       // the input name, extension kept
      {"out", "talk.wav", "out", false},         // the -of value
      {"-", "talk.wav", "-", true},              // -of -
      {"", "-", "-", true},                      // standard input without -of
      {"dir/a.b", "talk.wav", "dir/a.b", false},
  };
  for (const base_case& c : cases) {
    fout_factory fout(c.output_name, c.input);
    EXPECT_EQ(fout.path, c.path) << c.output_name << " " << c.input;
    EXPECT_EQ(fout.base_length, std::string(c.path).size()) << c.output_name << " " << c.input;
    EXPECT_EQ(fout.to_stdout, c.to_stdout) << c.output_name << " " << c.input;
    EXPECT_EQ(fout.segment_printer, c.to_stdout ? nullptr : whisper_print_segment_callback)
        << c.output_name << " " << c.input;
    EXPECT_FALSE(fout.stdout_used);
    EXPECT_FALSE(fout.open_failed);
    EXPECT_FALSE(fout.write_failed);
    EXPECT_EQ(fout.stream, nullptr);
  }
}

TEST(FoutFactory, OpensEachFormatBesideTheBase) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  write_file(base + ".srt", "an older and longer transcript\n");
  {
    fout_factory fout("", base);
    CaptureStderr();
    ASSERT_TRUE(fout.open(".txt", "output_txt"));
    EXPECT_EQ(fout.path, base + ".txt");
    std::fputs("text\n", fout.stream);
    ASSERT_TRUE(fout.open(".score.txt", "output_score"));
    std::fputs("score\n", fout.stream);
    // The longer extension is cut back to the base before the next one.
    ASSERT_TRUE(fout.open(".srt", "output_srt"));
    EXPECT_EQ(fout.path, base + ".srt");
    std::fputs("srt\n", fout.stream);
    EXPECT_EQ(GetCapturedStderr(), "output_txt: saving output to '" + base + ".txt'\n" +
                                       "output_score: saving output to '" + base + ".score.txt'\n" +
                                       "output_srt: saving output to '" + base + ".srt'\n");
    // Opening the next format closed the previous file.
    EXPECT_EQ(file_text(base + ".txt"), "text\n");
    EXPECT_EQ(file_text(base + ".score.txt"), "score\n");
    EXPECT_FALSE(fout.open_failed);
    EXPECT_FALSE(fout.write_failed);
  }
  // The factory going closed the last one; the old file was truncated.
  EXPECT_EQ(file_text(base + ".srt"), "srt\n");
}

TEST(FoutFactory, CloseEndsTheTranscript) {
  temp_dir dir;
  fout_factory fout(dir / "out", "talk.wav");
  CaptureStderr();
  ASSERT_TRUE(fout.open(".lrc", "output_lrc"));
  std::fputs("[by:whisper.cpp]\n", fout.stream);
  fout.close();
  EXPECT_EQ(fout.stream, nullptr);
  EXPECT_EQ(file_text(dir / "out.lrc"), "[by:whisper.cpp]\n");
  fout.close();  // nothing open: nothing happens
  EXPECT_EQ(GetCapturedStderr(), "output_lrc: saving output to '" + (dir / "out.lrc") + "'\n");
  EXPECT_FALSE(fout.write_failed);
}

TEST(FoutFactory, StandardOutputTakesOnlyTheFirstFormat) {
  fout_factory fout("-", "talk.wav");
  CaptureStderr();
  ASSERT_TRUE(fout.open(".txt", "output_txt"));
  EXPECT_EQ(fout.stream, stdout);
  EXPECT_EQ(fout.path, "-");
  EXPECT_TRUE(fout.stdout_used);
  EXPECT_EQ(GetCapturedStderr(), "");  // no saving message for standard output

  CaptureStderr();
  EXPECT_FALSE(fout.open(".srt", "output_srt"));
  EXPECT_FALSE(fout.open(".csv", "output_csv"));
  EXPECT_EQ(GetCapturedStderr(),
            "warning: Not appending multiple file formats to stdout\n"
            "warning: Not appending multiple file formats to stdout\n");
  EXPECT_FALSE(fout.open_failed);  // a refusal is no failure
  EXPECT_FALSE(fout.write_failed);
  EXPECT_EQ(fout.path, "-");
}

// Error cases: what each reports and which flag it sets.
TEST(FoutFactory, MissingDirectory) {
  temp_dir dir;
  const std::string base = dir / "missing/talk.wav";
  fout_factory fout("", base);
  CaptureStderr();
  EXPECT_FALSE(fout.open(".txt", "output_txt"));
  EXPECT_FALSE(fout.open(".srt", "output_srt"));
  EXPECT_EQ(GetCapturedStderr(), "open: failed to open '" + base + ".txt' for writing\n" +
                                     "open: failed to open '" + base + ".srt' for writing\n");
  EXPECT_TRUE(fout.open_failed);
  EXPECT_FALSE(fout.write_failed);
  EXPECT_EQ(fout.stream, nullptr);
}

TEST(FoutFactory, FailedOpenStillEndsThePreviousFile) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  std::filesystem::create_directory(base + ".srt");  // cannot be opened as a file
  fout_factory fout("", base);
  CaptureStderr();
  ASSERT_TRUE(fout.open(".txt", "output_txt"));
  std::fputs("kept\n", fout.stream);
  EXPECT_FALSE(fout.open(".srt", "output_srt"));
  EXPECT_EQ(GetCapturedStderr(), "output_txt: saving output to '" + base + ".txt'\n" +
                                     "open: failed to open '" + base + ".srt' for writing\n");
  EXPECT_EQ(file_text(base + ".txt"), "kept\n");
  EXPECT_TRUE(fout.open_failed);
}

TEST(FoutFactory, FullDiskIsReportedOnClose) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  ASSERT_EQ(symlink("/dev/full", (base + ".txt").c_str()), 0);
  fout_factory fout("", base);
  CaptureStderr();
  ASSERT_TRUE(fout.open(".txt", "output_txt"));
  std::fputs("lost\n", fout.stream);
  fout.close();
  EXPECT_EQ(GetCapturedStderr(), "output_txt: saving output to '" + base + ".txt'\n" +
                                     "error: failed to write '" + base + ".txt'\n");
  EXPECT_TRUE(fout.write_failed);
  EXPECT_FALSE(fout.open_failed);
}

TEST(FoutFactory, FullDiskIsReportedWhenTheNextFormatOpens) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  ASSERT_EQ(symlink("/dev/full", (base + ".txt").c_str()), 0);
  fout_factory fout("", base);
  CaptureStderr();
  ASSERT_TRUE(fout.open(".txt", "output_txt"));
  std::fputs("lost\n", fout.stream);
  ASSERT_TRUE(fout.open(".srt", "output_srt"));
  std::fputs("kept\n", fout.stream);
  fout.close();
  // The failure names the file that failed, before the next one is opened.
  EXPECT_EQ(GetCapturedStderr(), "output_txt: saving output to '" + base + ".txt'\n" +
                                     "error: failed to write '" + base + ".txt'\n" +
                                     "output_srt: saving output to '" + base + ".srt'\n");
  EXPECT_EQ(file_text(base + ".srt"), "kept\n");
  EXPECT_TRUE(fout.write_failed);
}

TEST(FoutFactory, FullDiskIsReportedWhenTheFactoryGoes) {
  temp_dir dir;
  const std::string base = dir / "talk.wav";
  ASSERT_EQ(symlink("/dev/full", (base + ".csv").c_str()), 0);
  CaptureStderr();
  {
    fout_factory fout("", base);
    ASSERT_TRUE(fout.open(".csv", "output_csv"));
    std::fputs("lost\n", fout.stream);
  }
  EXPECT_EQ(GetCapturedStderr(), "output_csv: saving output to '" + base + ".csv'\n" +
                                     "error: failed to write '" + base + ".csv'\n");
}

TEST(FoutFactory, EarlierStandardOutputErrorsDoNotCount) {
  // Reading from the write-only standard output sets its error flag without
  // writing anything, as an earlier failed write would.
  std::fflush(stdout);
  (void)std::fgetc(stdout);
  ASSERT_TRUE(std::ferror(stdout));

  fout_factory fout("-", "-");
  CaptureStdout();
  CaptureStderr();
  ASSERT_TRUE(fout.open(".txt", "output_txt"));
  std::fputs("text\n", fout.stream);
  fout.close();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(GetCapturedStdout(), "text\n");
  EXPECT_FALSE(fout.write_failed);
  std::clearerr(stdout);
}

}  // namespace
