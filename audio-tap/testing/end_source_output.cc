// end-source-output INDEX: asks the sound server named by the environment
// (PULSE_SERVER, the cookie under HOME) to end the record stream INDEX, as a
// server does on its own when a stream's sink input moves. pactl has no such
// command. Exit status 0 when the server did, 1 otherwise, 2 for a usage error.
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Request {
  uint32_t index;
  int status = 1;
  bool done = false;
};

void onEnded(pa_context* context, int success, void* data) {
  auto* request = static_cast<Request*>(data);
  if (success) request->status = 0;
  else std::fprintf(stderr, "end-source-output: %s\n", pa_strerror(pa_context_errno(context)));
  request->done = true;
}

void onState(pa_context* context, void* data) {
  auto* request = static_cast<Request*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (pa_operation* operation = pa_context_kill_source_output(context, request->index, onEnded, request)) {
        pa_operation_unref(operation);
      } else {
        std::fprintf(stderr, "end-source-output: %s\n", pa_strerror(pa_context_errno(context)));
        request->done = true;
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      std::fprintf(stderr, "end-source-output: %s\n", pa_strerror(pa_context_errno(context)));
      request->done = true;
      break;
    default:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long index = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
  if (argc != 2 || end == argv[1] || *end != '\0') {
    std::fprintf(stderr, "usage: end-source-output INDEX\n");
    return 2;
  }
  Request request{uint32_t(index)};
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "end-source-output");
  pa_context_set_state_callback(context, onState, &request);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    std::fprintf(stderr, "end-source-output: %s\n", pa_strerror(pa_context_errno(context)));
  } else {
    while (!request.done && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
    }
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return request.status;
}
