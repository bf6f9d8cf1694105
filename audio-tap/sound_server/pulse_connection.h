// A connection to a PulseAudio sound server (PulseAudio itself or
// pipewire-pulse) through libpulse's threaded main loop, and the small
// helpers every part of the sound-server back end shares.
//
// Threading: libpulse runs every callback on the main loop's own thread with
// the loop's lock held. Any other thread takes the lock (Lock) before it
// touches the context, a stream or an operation, and waits for the server
// with wait() or finish(), which give the lock up while they sleep. The loop's
// thread itself never waits.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace orlent::platform::pulse {

// Every stream is mono 32-bit float at this rate; the server converts.
constexpr uint32_t kRate = 48000;
extern const pa_sample_spec kMonoFloat;

// How long a wait for the server lasts before it counts as no answer.
constexpr auto kServerTimeout = std::chrono::seconds(5);

// A property's text, none when missing or empty.
std::optional<std::string> property(const pa_proplist* list, const char* key);
// application.process.id, when it is a positive PID.
std::optional<Pid> pidProperty(const pa_proplist* list);

// Whether a server error code says the server refused us access.
bool refusedAccess(int code);

// Holds a main loop's lock for its scope. Not on the loop's own thread
// (whose callbacks hold the lock already).
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
  ~Lock() { pa_threaded_mainloop_unlock(loop); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop;
};

// A threaded main loop and a context on it. One owner; the calls below are
// made from a thread other than the loop's.
class Connection {
 public:
  Connection() = default;
  ~Connection() { disconnect(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects without ever starting a server, and runs `ended` (on the loop's
  // thread, with the lock held) once when the connection ends after that.
  // False with the reason and the server's error code in *code; then nothing
  // is left of the attempt. Not while connected.
  bool connect(std::string* why, int* code, std::function<void(const std::string& why)> ended = nullptr);
  // Ends the connection and its loop; nothing of it calls back afterwards.
  // Without the lock. It joins the loop's thread: not while holding a lock
  // another thread may wait for.
  void disconnect();
  // Takes over the connection of `from`, which is left without one; this
  // one has none before. The callbacks `from` had (the end of the
  // connection) come to this one from now on. Without either loop's lock.
  void adopt(Connection& from);

  bool connected() const { return context_ != nullptr; }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // With the lock held: lets the loop run until `done()` is true or
  // `timeout` has passed; whether `done()` came true. Whatever `done` looks
  // at must be changed by a callback that calls signal(). The loop's timer
  // ends the wait; when none can be made, a thread of its own does, and
  // when that cannot be started either the wait ends at once.
  bool wait(const std::function<bool()>& done, std::chrono::microseconds timeout = kServerTimeout);
  // For the tests: wait() makes no timer on the loop, as if it could not.
  void withoutLoopTimerForTesting() { loopTimer_ = false; }
  // With the lock held: waits for an operation and gives it up; false when it
  // failed or did not finish in time.
  bool finish(pa_operation* operation);
  // Wakes wait(). On the loop's thread.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  static void onContextState(pa_context* context, void* data);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::function<void(const std::string&)> ended_;  // under the loop's lock
  bool loopTimer_ = true;
};

// What the back end needs to know of the server, asked with the lock held:
// its default sink (none when the server names none) and whether it is
// pipewire-pulse. False when the server did not answer.
struct ServerInfo {
  std::optional<std::string> defaultSink;
  bool pipeWire = false;
};
bool serverInfo(Connection& connection, ServerInfo* info);

// With the lock held: a sink's index and the name of its monitor source.
// Under pipewire-pulse "@DEFAULT_MONITOR@" can name the microphone instead,
// so the monitor is always asked of the sink itself.
struct SinkMonitor {
  uint32_t sink;
  std::string source;
};
std::optional<SinkMonitor> monitorOf(Connection& connection, const std::string& sink);

// With the lock held: a mono 48 kHz float record stream connected to
// `source`, or, with `sinkInput` set and `source` null, to that sink input
// alone; asks for fragments of `fragmentBytes`. Null when the server refuses
// at once.
pa_stream* openRecordStream(Connection& connection, const char* name, const char* source,
                            std::optional<uint32_t> sinkInput, uint32_t fragmentBytes, pa_stream_flags_t flags);

// With the lock held: waits until the stream is ready; false when it failed
// or did not get ready in time, with the server's error code in *code. The
// stream's state callback is the connection's until then.
bool streamReady(Connection& connection, pa_stream* stream, int* code);

// With the lock held: leaves a stream without calling back into us again.
// One the server has not made yet is ended once it has.
void closeStream(pa_stream* stream);

// Hands `take` the `readable` bytes a read callback announced, fragment by
// fragment (null samples for a hole). Every call into the library costs a
// system call of its own (its fork check), so none is made past the
// announced end. On the loop's thread.
void readAnnounced(pa_stream* stream, size_t readable, const std::function<void(const float*, size_t)>& take);

}  // namespace orlent::platform::pulse
