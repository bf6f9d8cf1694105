// The Debian package as a user gets it: CPack builds it from this build tree,
// dpkg-deb unpacks it into a fresh root, and the programs run from that root
// by their names on PATH. The package as Debian judges one: lintian, the
// hardening of every binary, no build path in them, a run without /proc.
// Then the portable library's promise: the unpacked orlent-whisper
// transcribes under an emulated processor without AVX (qemu's user-mode
// emulator, which cannot execute AVX-512 at all), choosing the CPU back end
// that suits it, and the shipped binaries hold no instruction beyond their
// level.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuildDir = ORLENT_BUILD_DIR;
const std::string kSourceDir = ORLENT_SOURCE_DIR;
// A build with the sanitizers: they want the plain library calls, not the
// fortified ones, and read /proc/self/maps as the program starts.
constexpr bool kSanitized = ORLENT_SANITIZED;
const std::string kPackageDir = ORLENT_PACKAGE_DIR;
const std::string kModel = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kSpeech = std::string(ORLENT_FIXTURE_DIR) + "/speech.wav";
const std::string kAvx512Probe = ORLENT_AVX512_PROBE;
const std::string kPlantedBackend = ORLENT_PLANTED_BACKEND;

program_result run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                   std::string working_dir = "") {
  program_run r;
  r.args = std::move(args);
  r.env = std::move(env);
  r.working_dir = std::move(working_dir);
  r.unset_env = {"LD_LIBRARY_PATH", "GGML_BACKEND_PATH", "WHISPER_ARG_DEVICE", "ORLENT_AUDIO_TAP_SCENARIO"};
  return run_program(r);
}

// The package and its unpacked root, made by unpack-package.sh before these
// tests run (a CTest fixture).
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::error_code missing;
    for (const auto& e : fs::directory_iterator(kPackageDir, missing)) {
      if (e.path().extension() == ".deb") deb_ = e.path();
    }
    root_ = kPackageDir + "/root";
  }
  void SetUp() override {
    ASSERT_FALSE(deb_.empty()) << "no package in " << kPackageDir;
    ASSERT_TRUE(fs::is_directory(root_)) << root_;
  }

  // Runs a shell command with the unpacked /usr/bin first on PATH.
  static program_result from_path(const std::string& command) {
    return run({"/bin/sh", "-c", command}, {{"PATH", root_ + "/usr/bin:/usr/bin:/bin"}});
  }

  static std::string field(const std::string& name) {
    const program_result r = run({"/usr/bin/dpkg-deb", "-f", deb_, name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
  }

  static std::string deb_;
  static std::string root_;
};

std::string Package::deb_;
std::string Package::root_;

TEST_F(Package, HoldsTheProgramsTheirPagesTheReadmeAndTheLibrary) {
  for (const char* path : {"usr/bin/orlent-whisper", "usr/bin/orlent-audio-tap",
                           "usr/share/man/man1/orlent-whisper.1.gz", "usr/share/man/man1/orlent-audio-tap.1.gz",
                           "usr/share/doc/orlent/README.md", "usr/share/doc/orlent/README.audio-tap.md",
                           "usr/share/doc/orlent/copyright", "usr/share/doc/orlent/changelog.gz",
                           "usr/share/doc/orlent/whisper.cpp/LICENSE", "usr/share/doc/orlent/miniaudio/copyright",
                           "usr/share/doc/orlent/nlohmann-json/copyright",
                           "usr/lib/orlent/libwhisper.so.1", "usr/lib/orlent/libggml-cpu-x64.so"}) {
    EXPECT_TRUE(fs::exists(root_ + "/" + path)) << path;
  }
  // Nothing for developers: no headers, archives, CMake or pkg-config files.
  for (const auto& e : fs::recursive_directory_iterator(root_)) {
    const std::string p = e.path().string();
    EXPECT_EQ(p.find("/include"), std::string::npos) << p;
    EXPECT_NE(e.path().extension(), ".a") << p;
    EXPECT_NE(e.path().extension(), ".cmake") << p;
    EXPECT_NE(e.path().extension(), ".pc") << p;
  }
  EXPECT_EQ(field("Package"), "orlent");
  EXPECT_EQ(field("Architecture"), "amd64");
}

TEST_F(Package, DependsOnlyOnPackagesThisMachineHas) {
  const std::string depends = field("Depends");
  ASSERT_FALSE(depends.empty()) << "dpkg-shlibdeps found no dependency";
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  std::stringstream list(depends);
  for (std::string dep; std::getline(list, dep, ',');) {
    // "libfoo1 (>= 1.2) | libbar": the first alternative's name.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dep, m, std::regex(R"(([a-z0-9][a-z0-9+.-]*))"))) << dep;
    const program_result q = run({"/usr/bin/dpkg-query", "-W", "-f=${Status}", m[1].str()});
    EXPECT_EQ(q.out, "install ok installed") << m[1].str();
  }
}

TEST_F(Package, ProgramsFindTheirLibrariesInsideTheRoot) {
  for (const char* program : {"orlent-whisper", "orlent-audio-tap"}) {
    const program_result r = run({"/usr/bin/ldd", root_ + "/usr/bin/" + program});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kBuildDir + "/lib/orlent/"), std::string::npos) << "loads from the build tree:\n" << r.out;
  }
  const program_result ldd = run({"/usr/bin/ldd", root_ + "/usr/bin/orlent-whisper"});
  EXPECT_NE(ldd.out.find(root_ + "/usr/bin/../lib/orlent/libwhisper.so.1"), std::string::npos) << ldd.out;
}

TEST_F(Package, ProgramsRunFromPath) {
  const program_result version = from_path("exec orlent-whisper --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "whisper.cpp version: 1.9.1\n");

  const program_result help = from_path("exec orlent-whisper -h");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.rfind("\nusage: orlent-whisper [options] file0 file1 ...\n", 0), 0u) << help.err;

  const program_result run = from_path("exec orlent-whisper -m '" + kModel + "' -nf -t 2 '" + kSpeech + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"((^|\n)\[\d\d:\d\d:\d\d\.\d{3} --> \d\d:\d\d:\d\d\.\d{3}\] )"))) << run.out;
  EXPECT_NE(run.err.find("CPU : "), std::string::npos) << "no CPU back end loaded:\n" << run.err;

  // One JSON line, whatever the answer on this machine.
  const program_result check = from_path("exec orlent-audio-tap check");
  EXPECT_EQ(check.status, 0) << check.err;
  ASSERT_FALSE(check.out.empty());
  EXPECT_EQ(check.out.find('\n'), check.out.size() - 1) << check.out;
  const nlohmann::json answer = nlohmann::json::parse(check.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << check.out;
  EXPECT_TRUE(answer["ok"].is_boolean()) << check.out;
  const std::set<std::string> reasons = {"granted", "denied", "not-asked", "unsupported"};
  EXPECT_TRUE(answer["reason"].is_string() && reasons.count(answer["reason"].get<std::string>())) << check.out;
}

// Every ELF file of the unpacked root: the programs, the library, its back ends.
std::vector<std::string> elf_files(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    if (read_file(e.path().string()).compare(0, 4, "\x7f" "ELF") == 0) files.push_back(e.path().string());
  }
  return files;
}

TEST_F(Package, LintianFindsNoErrorOrWarning) {
  const program_result r = run({"/usr/bin/lintian", "--no-cfg", "--fail-on", "none", deb_});
  ASSERT_EQ(r.status, 0) << r.err;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
  }
  // No maintainer scripts at all: the library's directory is private, ldconfig has nothing to do.
  const program_result control = run({"/usr/bin/dpkg-deb", "-I", deb_});
  EXPECT_EQ(control.out.find("postinst"), std::string::npos) << control.out;
  EXPECT_EQ(control.out.find("postrm"), std::string::npos) << control.out;
}

TEST_F(Package, EveryBinaryIsHardened) {
  const std::vector<std::string> files = elf_files(root_);
  ASSERT_GE(files.size(), 13u);
  for (const std::string& file : files) {
    // Everything but control-flow integrity: the code is built for it, but
    // a file is only marked so when every object linked into it is, and
    // Debian 12's C start files (crti.o, crtn.o) are not. No binary linked
    // on Debian 12 carries the mark; its own ls neither.
    std::vector<std::string> check = {"/usr/bin/hardening-check", "--nocfprotection", file};
    // libggml is compiled fortified too, but none of its calls has a size
    // the compiler knows (buffers of vectors, a readlink into one), so it
    // holds no checked call for the tool to find.
    const bool no_known_sizes = fs::path(file).filename().string().rfind("libggml.so", 0) == 0;
    if (kSanitized || no_known_sizes) check.push_back("--nofortify");
    const program_result r = run(check);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

TEST_F(Package, NoBinaryHoldsABuildPath) {
  // The package's binaries, and the build tree's as they were linked
  // (unstripped): no path of the source or build tree, in a file name the
  // compiler wrote, a run path or anywhere else. A sanitized build is for
  // the tests only and never shipped: the sanitizers record their source
  // locations with the compiler's own path, past the prefix maps.
  if (kSanitized) GTEST_SKIP() << "a sanitized build is never released";
  std::vector<std::string> files = elf_files(root_);
  for (const char* dir : {"/bin", "/lib/orlent"}) {
    for (const auto& e : fs::directory_iterator(kBuildDir + dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("orlent-", 0) == 0 || name.rfind("lib", 0) == 0) files.push_back(e.path().string());
    }
  }
  ASSERT_GE(files.size(), 26u);
  for (const std::string& file : files) {
    const std::string bytes = read_file(file);
    ASSERT_FALSE(bytes.empty()) << file;
    EXPECT_EQ(bytes.find(kBuildDir), std::string::npos) << file;
    EXPECT_EQ(bytes.find(kSourceDir + "/"), std::string::npos) << file;
  }
  // The checks can see a path where there is one.
  EXPECT_NE(read_file(kBuildDir + "/CMakeCache.txt").find(kBuildDir), std::string::npos);
}

TEST_F(Package, RunsWithoutProc) {
  // The package's files in a root of their own, with this machine's system
  // libraries and nothing mounted on /proc: the dynamic loader cannot learn
  // the program's own path there, so the program finds its library by the
  // package's absolute run path, and the library its back ends beside it.
  if (kSanitized) GTEST_SKIP() << "the sanitizers need /proc";
  if (run({"/usr/bin/unshare", "--mount", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "no mount namespace here (needs root)";
  }
  temp_dir here;
  const std::string root = here / "root";
  fs::copy(root_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (const char* dir : {"usr/lib/x86_64-linux-gnu", "usr/lib64", "input", "proc"}) fs::create_directories(root + "/" + dir);
  fs::create_symlink("usr/lib", root + "/lib");
  fs::create_symlink("usr/lib64", root + "/lib64");
  fs::copy_file(kModel, root + "/input/model.bin");
  fs::copy_file(kSpeech, root + "/input/speech.wav");
  const std::string script =
      "set -e; mount --bind /usr/lib/x86_64-linux-gnu '" + root + "/usr/lib/x86_64-linux-gnu'; " +
      "mount --bind /usr/lib64 '" + root + "/usr/lib64'; " +
      "exec chroot '" + root + "' /usr/bin/orlent-whisper -m /input/model.bin -nf -t 2 -d 2000 /input/speech.wav";
  const program_result r = run({"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"((^|\n)\[\d\d:\d\d:\d\d\.\d{3} --> )"))) << r.out;
  EXPECT_NE(r.err.find("CPU : "), std::string::npos) << "no CPU back end loaded:\n" << r.err;
  EXPECT_FALSE(fs::exists(root + "/proc/self")) << "the check ran with /proc mounted";
}

TEST_F(Package, KaraokeFontDefaultIsTheSuggestedDebianFont) {
  // The default the usage shows is a file of a package the .deb suggests,
  // installed on this machine, and a karaoke script is written with it.
  const program_result help = from_path("exec orlent-whisper -h");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(help.err, m, std::regex(R"(--font-path +\[([^\]]+)\])"))) << help.err;
  const std::string font = m[1].str();
  const program_result owner = run({"/usr/bin/dpkg-query", "-S", font});
  EXPECT_EQ(owner.out, "fonts-dejavu-core: " + font + "\n") << owner.err;
  const std::string suggests = field("Suggests");
  EXPECT_NE(suggests.find("fonts-dejavu-core"), std::string::npos) << suggests;
  EXPECT_NE(suggests.find("ffmpeg"), std::string::npos) << suggests;

  temp_dir here;
  const program_result r = from_path("exec orlent-whisper -m '" + kModel + "' -nf -t 2 -d 1000 -owts -of '" +
                                     (here / "k") + "' '" + kSpeech + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("font not found"), std::string::npos) << r.err;
  EXPECT_NE(read_file(here / "k.wts").find("fontfile='" + font + "'"), std::string::npos);
}

TEST_F(Package, ManPagesFormat) {
  for (const char* page : {"orlent-whisper.1.gz", "orlent-audio-tap.1.gz"}) {
    const program_result r =
        run({"/usr/bin/man", "-l", root_ + "/usr/share/man/man1/" + page}, {{"MANWIDTH", "80"}});
    EXPECT_EQ(r.status, 0) << page << r.err;
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << page;
  }
}

TEST_F(Package, LoadsNoBackEndFromTheWorkingDirectory) {
  // A library named like a CPU back end where the program is started, as a
  // downloaded file may lie beside the audio a user transcribes.
  temp_dir here;
  const std::string planted_name = "libggml-cpu-planted.so";
  fs::copy_file(kPlantedBackend, here / planted_name);
  const std::string marker = here / "planted-library-ran";
  const std::vector<std::string> transcribe = {"-m", kModel, "-nf", "-t", "2", "-d", "1000", kSpeech};

  std::vector<std::string> args = {root_ + "/usr/bin/orlent-whisper"};
  args.insert(args.end(), transcribe.begin(), transcribe.end());
  const program_result r = run(args, {}, here.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(marker)) << "a library in the working directory was loaded";

  // The control: the same library in the directory the back ends come from
  // is loaded, so the check above can see a load.
  const std::string copy = here / "root";
  fs::copy(root_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy_file(kPlantedBackend, copy + "/usr/lib/orlent/" + planted_name);
  args[0] = copy + "/usr/bin/orlent-whisper";
  const program_result control = run(args, {}, here.path());
  EXPECT_EQ(control.status, 0) << control.err;
  EXPECT_TRUE(fs::exists(marker)) << "the planted library is not loaded even from the back-end directory";
}

// The "CPU : A = 1 | B = 1 | " part of the system information line.
std::set<std::string> cpu_features(const std::string& err) {
  std::smatch m;
  std::set<std::string> features;
  if (!std::regex_search(err, m, std::regex(R"(CPU : ((?:[A-Z0-9_]+ = [^|]+ \| )*))"))) return features;
  const std::string list = m[1].str();
  static const std::regex feature(R"(([A-Z0-9_]+) = )");
  for (std::sregex_iterator it(list.begin(), list.end(), feature), end; it != end; ++it) features.insert((*it)[1]);
  return features;
}

struct emulated_cpu {
  const char* model;               // qemu's name
  std::set<std::string> expected;  // SIMD features of the back end it must get
};

TEST_F(Package, TranscribesOnOlderProcessorsWithTheirOwnKernels) {
  const std::set<std::string> simd = {"SSE3", "SSSE3", "AVX", "AVX_VNNI", "AVX2", "F16C", "FMA", "BMI2",
                                      "AVX512", "AVX512_VBMI", "AVX512_VNNI", "AVX512_BF16", "AMX_INT8"};
  const emulated_cpu cpus[] = {
      {"qemu64", {}},                             // plain x86-64: the x64 back end
      {"Nehalem", {"SSE3", "SSSE3"}},             // SSE4.2, no AVX: the sse42 back end
      {"SandyBridge", {"SSE3", "SSSE3", "AVX"}},  // AVX without AVX2
  };
  for (const emulated_cpu& cpu : cpus) {
    const program_result r = run({"/usr/bin/qemu-x86_64", "-cpu", cpu.model, root_ + "/usr/bin/orlent-whisper",
                                  "-m", kModel, "-nf", "-t", "2", "-d", "2000", kSpeech});
    ASSERT_EQ(r.status, 0) << cpu.model << "\n" << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"((^|\n)\[\d\d:\d\d:\d\d\.\d{3} --> )"))) << cpu.model << r.out;
    std::set<std::string> used;
    for (const std::string& f : cpu_features(r.err)) {
      if (simd.count(f)) used.insert(f);
    }
    EXPECT_EQ(used, cpu.expected) << cpu.model << "\n" << r.err;
  }
}

TEST_F(Package, EmulatorRefusesAvx512) {
  // The control of the test above: qemu's emulator has no AVX-512, so a run
  // that completes under it executed none.
  const program_result r = run({"/usr/bin/qemu-x86_64", "-cpu", "Nehalem", kAvx512Probe});
  EXPECT_EQ(r.status, 128 + SIGILL) << r.out << r.err;
}

// Instructions of `file` whose operands or mnemonics match `pattern`.
std::string instructions_matching(const std::string& file, const std::string& pattern) {
  const program_result d = run({"/bin/sh", "-c", "objdump -d --no-show-raw-insn '" + file + "' | grep -E -m 5 '" +
                                                     pattern + "'"});
  return d.out;
}

TEST_F(Package, BinariesHoldNoInstructionBeyondTheirLevel) {
  // VEX or EVEX encoded: AVX and later. SSSE3 and SSE4: a few telling ones.
  const std::string avx = R"(\s(v[a-z0-9]+)\s|%[yz]mm|%k[0-7])";
  // AVX2 and FMA: 256-bit integer operations, broadcasts, permutes, gathers, fused products.
  const std::string avx2 =
      R"(\svp(add|sub|mul|and|or|xor|cmp|max|min|sll|srl|sra|unpck|shuf|madd)[a-z]*\s[^#]*%ymm|)"
      R"(\sv(pbroadcast|perm[dq]|pgather|gather|fmadd|fmsub|fnmadd)[a-z0-9]*\s)";
  const std::string avx512 = R"(%zmm|%k[0-7]|\{%k)";
  const std::string sse4 = R"(\s(pshufb|pmaddubsw|palignr|phaddd|ptest|pblendvb|blendvps|pmulld|pminsd|pmaxsd|roundps|pcmpgtq|crc32|popcnt)\s)";
  struct level {
    std::string file;
    std::string forbidden;
  };
  const std::string lib = root_ + "/usr/lib/orlent/";
  const level levels[] = {
      {root_ + "/usr/bin/orlent-whisper", avx + "|" + sse4},
      {root_ + "/usr/bin/orlent-audio-tap", avx + "|" + sse4},
      {lib + "libwhisper.so.1", avx + "|" + sse4},
      {lib + "libggml.so.0", avx + "|" + sse4},
      {lib + "libggml-base.so.0", avx + "|" + sse4},
      {lib + "libggml-cpu-x64.so", avx + "|" + sse4},
      {lib + "libggml-cpu-sse42.so", avx},
      {lib + "libggml-cpu-sandybridge.so", avx2 + "|" + avx512},
      {lib + "libggml-cpu-haswell.so", avx512},
      {lib + "libggml-cpu-alderlake.so", avx512},
  };
  for (const level& l : levels) {
    ASSERT_TRUE(fs::exists(l.file)) << l.file;
    EXPECT_EQ(instructions_matching(l.file, l.forbidden), "") << l.file;
  }
  // The checks can see what they look for.
  EXPECT_NE(instructions_matching(lib + "libggml-cpu-skylakex.so", avx512), "");
  EXPECT_NE(instructions_matching(lib + "libggml-cpu-haswell.so", avx2), "");
  EXPECT_NE(instructions_matching(lib + "libggml-cpu-sse42.so", sse4), "");
}

}  // namespace
