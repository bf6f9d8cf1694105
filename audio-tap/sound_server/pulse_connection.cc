#include "sound_server/pulse_connection.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace orlent::platform::pulse {

const pa_sample_spec kMonoFloat = {PA_SAMPLE_FLOAT32LE, kRate, 1};

std::optional<std::string> property(const pa_proplist* list, const char* key) {
  const char* value = list ? pa_proplist_gets(list, key) : nullptr;
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<Pid> pidProperty(const pa_proplist* list) {
  std::optional<std::string> text = property(list, PA_PROP_APPLICATION_PROCESS_ID);
  if (!text) return std::nullopt;
  char* end = nullptr;
  long value = std::strtol(text->c_str(), &end, 10);
  if (*end != '\0' || value <= 0 || value > 0x7fffffff) return std::nullopt;
  return Pid(value);
}

bool refusedAccess(int code) { return code == PA_ERR_ACCESS || code == PA_ERR_AUTHKEY; }

void Connection::onContextState(pa_context* context, void* data) {
  auto* connection = static_cast<Connection*>(data);
  connection->signal();
  if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || !connection->ended_) return;
  auto ended = std::move(connection->ended_);
  connection->ended_ = nullptr;
  ended(pa_strerror(pa_context_errno(context)));
}

bool Connection::connect(std::string* why, int* code, std::function<void(const std::string&)> ended) {
  *code = PA_OK;
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    *why = "cannot make a main loop";
    *code = PA_ERR_INTERNAL;
    return false;
  }
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "orlent-audio-tap");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "orlent-audio-tap", properties);
  pa_proplist_free(properties);
  int started = -1;
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, onContextState, this);
    // The loop's thread must not take the signals meant for the main thread.
    SignalsBlockedForNewThreads blocked;
    started = pa_threaded_mainloop_start(loop_);
  }
  if (started < 0) {
    *why = "cannot start the sound server client";
    *code = PA_ERR_INTERNAL;
    disconnect();
    return false;
  }
  bool ready = false;
  {
    Lock lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      *code = pa_context_errno(context_);
    } else {
      bool settled = wait([this] {
        pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      });
      ready = settled && pa_context_get_state(context_) == PA_CONTEXT_READY;
      if (!ready) *code = settled ? pa_context_errno(context_) : PA_ERR_TIMEOUT;
    }
    // From now on the end of the connection is news for the owner.
    if (ready) ended_ = std::move(ended);
  }
  if (ready) return true;
  *why = pa_strerror(*code);
  disconnect();
  return false;
}

void Connection::adopt(Connection& from) {
  loop_ = from.loop_;
  context_ = from.context_;
  from.loop_ = nullptr;
  from.context_ = nullptr;
  if (loop_ == nullptr) return;
  Lock lock(loop_);
  ended_ = std::move(from.ended_);
  from.ended_ = nullptr;
  if (context_ != nullptr) pa_context_set_state_callback(context_, onContextState, this);
}

void Connection::disconnect() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  context_ = nullptr;
  ended_ = nullptr;
}

bool Connection::wait(const std::function<bool()>& done, std::chrono::microseconds timeout) {
  if (done()) return true;
  struct Timeout {
    Connection* connection;
    bool expired = false;  // under the loop's lock
  } deadline{this};
  auto expire = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* deadline = static_cast<Timeout*>(data);
    deadline->expired = true;
    deadline->connection->signal();
  };
  pa_time_event* timer =
      loopTimer_ ? pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(timeout.count()), expire, &deadline)
                 : nullptr;
  // Without the loop's timer, a thread of ours ends the wait at the
  // deadline: the wait must end even when the server never answers.
  struct Waker {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;  // under `mutex`: the wait has ended, the waker goes
    std::thread thread;
  } waker;
  if (timer == nullptr) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    try {
      waker.thread = startThreadWithSignalsBlocked([this, &waker, &deadline, until] {
        {
          std::unique_lock<std::mutex> lock(waker.mutex);
          if (waker.finished.wait_until(lock, until, [&waker] { return waker.done; })) return;
        }
        Lock lock(loop_);
        deadline.expired = true;
        signal();
      });
    } catch (const std::system_error&) {
      deadline.expired = true;  // neither a timer nor a thread: no waiting
    }
  }
  while (!done() && !deadline.expired) pa_threaded_mainloop_wait(loop_);
  if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  if (waker.thread.joinable()) {
    {
      std::lock_guard<std::mutex> lock(waker.mutex);
      waker.done = true;
    }
    waker.finished.notify_one();
    // The waker may be taking the loop's lock, which this thread holds.
    pa_threaded_mainloop_unlock(loop_);
    waker.thread.join();
    pa_threaded_mainloop_lock(loop_);
  }
  return done();
}

bool Connection::finish(pa_operation* operation) {
  if (operation == nullptr) return false;
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* data) { static_cast<Connection*>(data)->signal(); }, this);
  bool done = wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  done = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

bool serverInfo(Connection& connection, ServerInfo* info) {
  auto answer = [](pa_context*, const pa_server_info* server, void* data) {
    auto* out = static_cast<ServerInfo*>(data);
    if (server == nullptr) return;
    if (server->default_sink_name != nullptr && *server->default_sink_name != '\0') {
      out->defaultSink = server->default_sink_name;
    }
    // pipewire-pulse calls itself "PulseAudio (on PipeWire 0.3.65)".
    out->pipeWire = server->server_name != nullptr && std::strstr(server->server_name, "PipeWire") != nullptr;
  };
  *info = ServerInfo{};
  return connection.finish(pa_context_get_server_info(connection.context(), answer, info));
}

std::optional<SinkMonitor> monitorOf(Connection& connection, const std::string& sink) {
  std::optional<SinkMonitor> monitor;
  auto answer = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
      *static_cast<std::optional<SinkMonitor>*>(data) = SinkMonitor{info->index, info->monitor_source_name};
    }
  };
  if (!connection.finish(pa_context_get_sink_info_by_name(connection.context(), sink.c_str(), answer, &monitor))) {
    return std::nullopt;
  }
  return monitor;
}

pa_stream* openRecordStream(Connection& connection, const char* name, const char* source,
                            std::optional<uint32_t> sinkInput, uint32_t fragmentBytes, pa_stream_flags_t flags) {
  pa_stream* stream = pa_stream_new(connection.context(), name, &kMonoFloat, nullptr);
  if (stream == nullptr) return nullptr;
  if (sinkInput && pa_stream_set_monitor_stream(stream, *sinkInput) < 0) {
    pa_stream_unref(stream);
    return nullptr;
  }
  pa_buffer_attr attributes;
  attributes.maxlength = uint32_t(-1);
  attributes.tlength = uint32_t(-1);
  attributes.prebuf = uint32_t(-1);
  attributes.minreq = uint32_t(-1);
  attributes.fragsize = fragmentBytes;
  if (pa_stream_connect_record(stream, source, &attributes, pa_stream_flags_t(flags | PA_STREAM_ADJUST_LATENCY)) < 0) {
    pa_stream_unref(stream);
    return nullptr;
  }
  return stream;
}

bool streamReady(Connection& connection, pa_stream* stream, int* code) {
  pa_stream_set_state_callback(
      stream, [](pa_stream*, void* data) { static_cast<Connection*>(data)->signal(); }, &connection);
  bool settled = connection.wait([stream] {
    pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (settled && pa_stream_get_state(stream) == PA_STREAM_READY) return true;
  *code = settled ? pa_context_errno(connection.context()) : PA_ERR_TIMEOUT;
  return false;
}

void closeStream(pa_stream* stream) {
  if (stream == nullptr) return;
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  if (pa_stream_get_state(stream) == PA_STREAM_CREATING) {
    // The server has not made it yet, and libpulse refuses to disconnect
    // it until it has: it would live on on the server, unread (a second
    // clock on the default sink's monitor after the old default was
    // unplugged). It is disconnected as soon as it is ready, and our
    // reference goes with it.
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* created, void*) {
          const pa_stream_state_t state = pa_stream_get_state(created);
          if (state == PA_STREAM_CREATING) return;
          pa_stream_set_state_callback(created, nullptr, nullptr);
          if (state == PA_STREAM_READY) pa_stream_disconnect(created);
          pa_stream_unref(created);
        },
        nullptr);
    return;
  }
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

void readAnnounced(pa_stream* stream, size_t readable, const std::function<void(const float*, size_t)>& take) {
  while (readable > 0) {
    const void* samples;
    size_t bytes;
    if (pa_stream_peek(stream, &samples, &bytes) != 0 || bytes == 0) return;
    take(static_cast<const float*>(samples), bytes / sizeof(float));
    pa_stream_drop(stream);
    readable -= std::min(readable, bytes);
  }
}

}  // namespace orlent::platform::pulse
