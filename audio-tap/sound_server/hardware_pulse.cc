// The system-audio calls of platform.h over a PulseAudio sound server,
// through libpulse: one code path for PulseAudio itself and for PipeWire's
// pipewire-pulse. The connection and its waits are in pulse_connection.*,
// the capture in pulse_capture.*, the microphone users in
// pulse_input_users.*; this file holds the one connection of the program and
// answers the running-system queries and the permission check.
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "sound_server/pulse_capture.h"
#include "sound_server/pulse_connection.h"
#include "sound_server/pulse_input_users.h"
#include "platform/threads.h"

namespace orlent::platform {

using namespace pulse;

namespace {

// The permission check's stream, which never starts.
constexpr uint32_t kFragmentBytes = 4 * kRate / 25;

// How long a recording and the watcher wait for a server to come back
// after theirs went away (PipeWire restarted after a Bluetooth hiccup, a crashed PulseAudio
// started again by its session), and how often it looks.
constexpr auto kReconnectFor = std::chrono::seconds(10);
constexpr auto kReconnectEvery = std::chrono::milliseconds(100);

// The locks, in the order they are taken: Server::mutex, then the loop's
// lock of the current connection (pulse::Lock), then Server::lostMutex.
// Nothing is dispatched and no loop's thread joined while one of them is
// held, and no connection is made but the first (at start, on the main
// thread).
struct Server {
  // Guards `connection` (which one is current, and its replacement),
  // `failure` and `failureCode`, and is held by the calls of other threads
  // that use the connection (they take its loop's lock after it). Held only
  // for waits on the current server, which all end within kServerTimeout:
  // the stop of a recording waits for it. `capture` is written with both
  // this mutex and the loop's lock held, so either suffices to read it.
  std::mutex mutex;
  Connection connection;
  std::string failure;  // why there is no connection
  int failureCode = PA_OK;
  pulse::Capture* capture = nullptr;  // the recording's, once started
  // watch's users of the current connection, once asked for; dropped with
  // the connection (the reconnecting thread, once the old loop has ended).
  std::unique_ptr<InputUserWatch> inputUsers;
  std::vector<std::unique_ptr<InputUserWatch>> abandoned;  // whose start the server did not answer
  std::atomic<bool> ending{false};        // the recording is ending: no reconnecting
  std::atomic<bool> reconnecting{false};  // a thread is making a connection anew

  // Guards lostWhy, lostQueue and onLost: the connection's end for good,
  // set once.
  std::mutex lostMutex;
  std::atomic<bool> lost{false};
  std::string lostWhy;  // written before `lost`, never after
  DispatchQueue* lostQueue = nullptr;
  std::function<void(const std::string&)> onLost;
};

Server& server() {
  static Server* created = new Server;  // never freed: callbacks may still refer to it
  return *created;
}

// The server is gone for good: the hardware calls fail from now on.
void serverLost(const std::string& why) {
  Server& s = server();
  std::function<void(const std::string&)> lost;
  DispatchQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lostMutex);
    if (s.lost.load()) return;
    s.lostWhy = why;
    s.lost.store(true);
    lost = std::move(s.onLost);
    s.onLost = nullptr;
    queue = s.lostQueue;
  }
  if (lost) dispatchAsync(queue, [lost = std::move(lost), why] { lost(why); });
}

void connectionEnded(const std::string& why);

// On a thread of its own: lets the ended connection go, then connects anew
// until a server answers (and the capture, if one runs, runs on it again),
// or kReconnectFor has passed. Loops' threads are joined and connections made
// without Server::mutex, so that the stop, which takes it, never waits for
// them (a loop's thread that misses its wake-up would never end).
void reconnect(const std::string& why) {
  Server& s = server();
  const auto deadline = std::chrono::steady_clock::now() + kReconnectFor;
  {
    Connection ended;
    {
      std::lock_guard<std::mutex> guard(s.mutex);
      ended.adopt(s.connection);
    }
  }  // disconnected here: nothing of it calls back any more
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    s.inputUsers.reset();
  }
  while (!s.ending.load() && std::chrono::steady_clock::now() < deadline) {
    Connection fresh;  // disconnected at the end of the round unless taken
    std::string failure;
    int code;
    if (fresh.connect(&failure, &code, connectionEnded)) {
      std::lock_guard<std::mutex> guard(s.mutex);
      if (s.ending.load()) return;
      s.connection.adopt(fresh);
      {
        Lock lock(s.connection.loop());
        // A connection that ended while the capture started again (its end
        // was not news then: this thread was reconnecting) is tried anew;
        // one that ends from now on is news again.
        if ((s.capture == nullptr || s.capture->start()) &&
            pa_context_get_state(s.connection.context()) == PA_CONTEXT_READY) {
          s.reconnecting.store(false);
          return;
        }
        if (s.capture != nullptr) s.capture->suspend();
      }
      // A server that answers before it has its default sink (PipeWire's
      // session manager makes it a moment later) is asked again.
      fresh.adopt(s.connection);
    }
    std::this_thread::sleep_for(kReconnectEvery);
  }
  if (!s.ending.load()) serverLost(why);
}

// On the loop's thread, with its lock held: the connection has ended (the
// server quit, died or dropped us). Every stream fails with it. A recording
// and the watcher wait for a server to come back; a recording that ends has
// lost its server.
void connectionEnded(const std::string& why) {
  Server& s = server();
  if (s.ending.load()) {
    serverLost(why);
    return;
  }
  if (s.reconnecting.exchange(true)) return;  // the reconnecting thread sees its start fail
  if (s.capture != nullptr) s.capture->suspend();
  try {
    startThreadWithSignalsBlocked([why] { reconnect(why); }).detach();
  } catch (const std::system_error&) {
    serverLost(why);  // no thread to wait for a server with
  }
}

// With the server's mutex held: makes the first connection unless done (or
// failed) already; later ones are the reconnecting thread's.
bool connected(Server& s) {
  if (!s.connection.connected() && s.failure.empty() && !s.lost.load() && s.capture == nullptr &&
      !s.reconnecting.load()) {
    if (!s.connection.connect(&s.failure, &s.failureCode, connectionEnded) && s.failure.empty()) {
      s.failure = "no sound server";
    }
  }
  return s.connection.connected();
}

}  // namespace

struct SystemCapture {
  std::set<Pid> excluded;
  std::unique_ptr<Capture> capture;
};

SystemCapture* systemCaptureCreate(const std::vector<Pid>& excluding, Pid ownPid,
                                   const std::function<bool(double rate)>& usableRate, double* sampleRate,
                                   CaptureError* error) {
  {
    std::lock_guard<std::mutex> guard(server().mutex);
    if (!connected(server())) {
      *error = CaptureError::notCreated;
      return nullptr;
    }
  }
  if (!usableRate(kRate)) {
    *error = CaptureError::noFormat;
    return nullptr;
  }
  auto capture = new SystemCapture;
  capture->excluded.insert(excluding.begin(), excluding.end());
  capture->excluded.insert(ownPid);
  *sampleRate = kRate;
  return capture;
}

bool systemCaptureStart(SystemCapture* capture, DispatchQueue* queue, MonoBlockHandler handler) {
  Server& s = server();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (capture->capture != nullptr || s.capture != nullptr || !connected(s)) return false;
  Lock lock(s.connection.loop());
  capture->capture = std::make_unique<Capture>(s.connection, capture->excluded, queue, std::move(handler));
  if (!capture->capture->start()) {
    capture->capture.reset();
    return false;
  }
  s.capture = capture->capture.get();
  return true;
}

void systemCaptureEnd(SystemCapture* capture) {
  if (capture->capture == nullptr) return;
  Server& s = server();
  s.ending.store(true);
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.connection.connected()) {
      Lock lock(s.connection.loop());
      capture->capture->stop();
    } else {
      // Between servers: the capture is suspended, and the reconnecting
      // thread touches it only under the mutex.
      capture->capture->stop();
    }
  }
  // The blocks handed over before are delivered before this returns.
  dispatchSync(capture->capture->handlerQueue(), [] {});
}

std::optional<std::vector<InputUser>> audioInputUsers() {
  Server& s = server();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!connected(s)) return std::nullopt;
  Lock lock(s.connection.loop());
  if (s.inputUsers == nullptr) {
    // On this connection the first time: subscribed, then kept up to date.
    s.inputUsers = std::make_unique<InputUserWatch>(s.connection);
    if (!s.inputUsers->start()) {
      // Kept until the process ends: an answer of the server may still
      // come for it.
      s.abandoned.push_back(std::move(s.inputUsers));
      return std::nullopt;
    }
  }
  return s.inputUsers->users();
}

RunningSystem runningSystem() { return RunningSystem{SystemKind::soundServer, {}}; }

bool soundServerConnect(std::string* why, bool* denied) {
  Server& s = server();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (connected(s)) return true;
  *why = s.failure;
  *denied = refusedAccess(s.failureCode);
  return false;
}

void soundServerWhenLost(DispatchQueue* queue, std::function<void(const std::string&)> lost) {
  Server& s = server();
  std::string why;
  {
    std::lock_guard<std::mutex> guard(s.lostMutex);
    if (!s.lost.load()) {
      s.lostQueue = queue;
      s.onLost = std::move(lost);
      return;
    }
    why = s.lostWhy;
  }
  dispatchAsync(queue, [lost = std::move(lost), why] { lost(why); });
}

bool soundServerLost(std::string* why) {
  Server& s = server();
  std::lock_guard<std::mutex> guard(s.lostMutex);
  if (!s.lost.load()) return false;
  *why = s.lostWhy;
  return true;
}

std::string audioCapturePermission() {
  Connection connection;
  std::string why;
  int code;
  if (!connection.connect(&why, &code)) return refusedAccess(code) ? "denied" : "unsupported";
  std::string answer = "unsupported";
  {
    Lock lock(connection.loop());
    ServerInfo info;
    std::optional<SinkMonitor> monitor =
        serverInfo(connection, &info) && info.defaultSink ? monitorOf(connection, *info.defaultSink) : std::nullopt;
    pa_stream* stream = monitor ? openRecordStream(connection, "Orlent permission check", monitor->source.c_str(),
                                                   std::nullopt, kFragmentBytes, PA_STREAM_START_CORKED)
                                : nullptr;
    if (stream != nullptr) {
      if (streamReady(connection, stream, &code)) answer = "granted";
      else if (refusedAccess(code)) answer = "denied";
      closeStream(stream);
    } else if (refusedAccess(pa_context_errno(connection.context()))) {
      answer = "denied";
    }
  }
  connection.disconnect();
  return answer;
}

}  // namespace orlent::platform
