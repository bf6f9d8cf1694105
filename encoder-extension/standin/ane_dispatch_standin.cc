// A stand-in for the dispatch library libane_e5rt_dispatch, which exists only
// on the machines the external encoder targets. It exports the five entry
// points with the calling convention of ane_dispatch.h, runs the programs of
// standin_program.h, and records every call so tests can check what crossed
// the boundary:
//
//   VORREL_STANDIN_LOG   file to which one line per call is appended
//   VORREL_STANDIN_DUMP  directory receiving every input handed over, as raw
//                        half-precision values in P<id>-<n>-<port>.f16 (n
//                        counts set_input calls per program, from 1)
//
// Log lines:
//   compile P<id>|- program=<path> cache=<path> option=<int> inputs=<port>:<bytes>,... outputs=<port>:<bytes>
//   set_input P<id> <port> <count>
//   execute P<id>
//   get_output P<id> <port> <count>
//   release P<id>
//   error P<id> <what>        (a call that breaks the contract)
//
// Program ids count from 1 in each process (the library may stay loaded
// after its last dlclose, so a process's second load goes on counting). Different
// programs may be used from different threads at once; each program from
// one thread at a time, as the contract says.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "standin_program.h"

namespace {

std::atomic<int> g_next_id{1};

struct port {
  std::string name;
  size_t count;  // half-precision elements
};

struct program_handle {
  int id;
  std::vector<port> inputs;
  port output;
  std::vector<std::vector<uint16_t>> values;  // per input
  std::vector<uint16_t> out;
  int set_calls = 0;
  std::unique_ptr<standin_program> program;
};

void append(const char* variable, const std::string& path_suffix, const void* data, size_t size) {
  const char* base = std::getenv(variable);
  if (base == nullptr) return;
  const std::string path = std::string(base) + path_suffix;
  const int flags = path_suffix.empty() ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines of concurrent programs never interleave.
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) break;
    p += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
}

void log_line(const std::string& line) {
  const std::string text = line + "\n";
  append("VORREL_STANDIN_LOG", "", text.data(), text.size());
}

std::string tag(const program_handle* p) { return "P" + std::to_string(p->id); }

[[maybe_unused]] int find_input(const program_handle* p, const char* name) {
  for (size_t i = 0; i < p->inputs.size(); ++i) {
    if (p->inputs[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

extern "C" {

#ifndef STANDIN_WITHOUT_COMPILE
__attribute__((visibility("default"))) void* ane_e5rt_program_compile(
    const char* program_path, const char* cache_path, int option,
    const char* const* input_names, const size_t* input_bytes, int n_inputs,
    const char* const* output_names, const size_t* output_bytes, int n_outputs) {
  std::string args = std::string(" program=") + program_path + " cache=" + cache_path +
                     " option=" + std::to_string(option) + " inputs=";
  for (int i = 0; i < n_inputs; ++i) {
    args += (i ? "," : "") + std::string(input_names[i]) + ":" + std::to_string(input_bytes[i]);
  }
  args += " outputs=";
  for (int i = 0; i < n_outputs; ++i) {
    args += (i ? "," : "") + std::string(output_names[i]) + ":" + std::to_string(output_bytes[i]);
  }

  std::string why;
  auto program = load_standin_program(program_path, &why);
  if (program == nullptr || n_inputs != 2 || n_outputs != 1) {
    log_line("compile -" + args);
    if (program == nullptr) log_line("error - " + why);
    return nullptr;
  }

  auto* p = new program_handle;
  p->id = g_next_id++;
  for (int i = 0; i < n_inputs; ++i) {
    p->inputs.push_back({input_names[i], input_bytes[i] / 2});
    p->values.emplace_back(input_bytes[i] / 2, 0);
  }
  p->output = {output_names[0], output_bytes[0] / 2};
  p->out.assign(p->output.count, 0);
  p->program = std::move(program);
  log_line("compile " + tag(p) + args);
  return p;
}
#endif

#ifndef STANDIN_WITHOUT_SET_INPUT
__attribute__((visibility("default"))) int ane_e5rt_program_set_input_fp16(
    void* handle, const char* name, const uint16_t* values, size_t count) {
  auto* p = static_cast<program_handle*>(handle);
  log_line("set_input " + tag(p) + " " + name + " " + std::to_string(count));
  const int i = find_input(p, name);
  if (i < 0 || count != p->inputs[i].count) {
    log_line("error " + tag(p) + " set_input does not match a declared input");
    return -1;
  }
  p->values[i].assign(values, values + count);
  ++p->set_calls;
  append("VORREL_STANDIN_DUMP",
         "/" + tag(p) + "-" + std::to_string(p->set_calls) + "-" + name + ".f16", values,
         count * sizeof(uint16_t));
  return 0;
}
#endif

#ifndef STANDIN_WITHOUT_EXECUTE
__attribute__((visibility("default"))) int ane_e5rt_program_execute(void* handle) {
  auto* p = static_cast<program_handle*>(handle);
  log_line("execute " + tag(p));
  p->program->run(p->values, p->out);
  return 0;
}
#endif

#ifndef STANDIN_WITHOUT_GET_OUTPUT
__attribute__((visibility("default"))) int ane_e5rt_program_get_output_fp16(
    void* handle, const char* name, uint16_t* values, size_t count) {
  auto* p = static_cast<program_handle*>(handle);
  log_line("get_output " + tag(p) + " " + name + " " + std::to_string(count));
  if (p->output.name != name || count != p->output.count) {
    log_line("error " + tag(p) + " get_output does not match the declared output");
    return -1;
  }
  std::copy(p->out.begin(), p->out.end(), values);
  return 0;
}
#endif

#ifndef STANDIN_WITHOUT_RELEASE
__attribute__((visibility("default"))) void ane_e5rt_program_release(void* handle) {
  auto* p = static_cast<program_handle*>(handle);
  log_line("release " + tag(p));
  delete p;
}
#endif

}  // extern "C"
