#include "platform/pulse_capture.h"

#include <algorithm>
#include <utility>

#include "platform/process_tree.h"

namespace orlent::platform::pulse {

namespace {

// Blocks of at least 40 ms go to the handler.
constexpr size_t kBlockFrames = kRate / 25;

// How often the clock is looked after, and how long it may deliver nothing
// (a new one too) before another takes its place.
constexpr auto kWatchInterval = std::chrono::milliseconds(250);
constexpr auto kClockPatience = std::chrono::seconds(1);

pa_usec_t microseconds(std::chrono::steady_clock::duration duration) {
  return pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

}  // namespace

// Every fragment is a message and a wake-up, so their size is what the
// capture costs in processor time.
// PulseAudio: the clock asks for 20 ms, so the sink renders in blocks that
// short and a new stream loses at most about that much before its own stream
// is set up; the streams deliver 40 ms, low latency for the parent.
const Capture::Pacing Capture::kPulseAudioPacing = {4 * kRate / 50, 4 * kRate / 25, kRate / 4, true};
// pipewire-pulse: sink inputs become readable 20-60 ms after they appear
// whatever the clock does, and the server delivers in bursts 80-100 ms apart,
// so smaller fragments only multiply its messages (each several times the
// work of the same bytes in fewer messages). A stream's fragments then come
// up to two bursts apart on a busy machine: the output waits that long.
// Its sinks start a moved stream at once: none is kept awake.
const Capture::Pacing Capture::kPipeWirePacing = {4 * kRate / 10, 4 * kRate / 10, kRate / 2, false};

Capture::Capture(Connection& connection, std::set<Pid> excluded, DispatchQueue* queue, MonoBlockHandler handler)
    : connection(connection), excluded(std::move(excluded)), queue(queue), handler(std::move(handler)) {}

void Capture::handOver(bool everything) {
  if (everything) mixer.flush(pending);
  else mixer.take(pending);
  if (pending.empty() || (!everything && pending.size() < kBlockFrames)) return;
  dispatchAsync(queue, [this, block = std::move(pending)]() mutable { handler(std::move(block)); });
  pending = std::vector<float>();
}

void Capture::onSinkInputRead(pa_stream* stream, size_t readable, void* data) {
  auto* entry = static_cast<SinkInputStream*>(data);
  readAnnounced(stream, readable, [entry](const float* samples, size_t count) {
    entry->capture->mixer.push(entry->mixerStream, samples, count);
  });
  if (entry->capture->draining) entry->capture->connection.signal();
}

void Capture::onSinkInputState(pa_stream* stream, void* data) {
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  // The server ends the stream ("Entity killed") after the data it had
  // buffered, which the mixer still mixes: when the sink input ends, and on
  // PulseAudio when it moves to another sink. In the latter case the sink
  // input's next change (its move done) gets it a new stream.
  auto* entry = static_cast<SinkInputStream*>(data);
  Capture* capture = entry->capture;
  const uint32_t index = entry->index;
  capture->mixer.end(entry->mixerStream);
  closeStream(stream);
  SinkInput& sinkInput = capture->sinkInputs[index];
  sinkInput.stream.reset();
  if (sinkInput.removed) {
    capture->sinkInputs.erase(index);
    return;
  }
  // A stream that ends as soon as it is opened is asked for again on the
  // watch's next round, not at once and for ever.
  const auto now = std::chrono::steady_clock::now();
  if (now - sinkInput.asked >= kWatchInterval) {
    sinkInput.asked = now;
    capture->askSinkInput(index);
  }
}

void Capture::onClockRead(pa_stream* stream, size_t readable, void* data) {
  auto* clock = static_cast<Clock*>(data);
  Capture* capture = clock->capture;
  size_t frames = 0;
  readAnnounced(stream, readable, [&frames](const float*, size_t count) { frames += count; });
  if (frames == 0 || capture->draining) return;
  const auto now = std::chrono::steady_clock::now();
  if (clock == capture->nextClock.get()) {
    // A new clock takes over at its first data, and brings the recording to
    // the wall-clock time since it began: that covers the time between the
    // clocks, when nothing counted. (Counting the time since the old one's
    // last data counted a moment twice: the new one's data that follows
    // begins up to a fragment before its first comes. A player's stream
    // fell behind by that much at every change of the default sink, 10 to
    // 100 ms, until it was more than the mixer waits for.)
    if (capture->timelineStart) frames = capture->framesToWallClock(now);
    const std::string previous = capture->clock ? capture->clock->sink : std::string();
    capture->closeClock(capture->clock);
    capture->clock = std::move(capture->nextClock);
    capture->renewClock = false;
    capture->clockMoved(previous);
  } else if (clock != capture->clock.get()) {
    return;
  }
  if (!capture->timelineStart) {
    capture->timelineStart =
        now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                  double(frames) / kRate));
  }
  capture->lastClockData = now;
  capture->mixer.advanceClock(frames);
  capture->handOver(false);
}

size_t Capture::framesToWallClock(std::chrono::steady_clock::time_point now) const {
  const double behind = std::chrono::duration<double>(now - *timelineStart).count() * kRate -
                        double(mixer.clockFrames());
  return behind > 0 ? size_t(behind) : 0;
}

void Capture::onClockState(pa_stream* stream, void* data) {
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  // Its sink went away (unplugged, unloaded): the clock goes on on the
  // default sink, now or once the server names one.
  auto* clock = static_cast<Clock*>(data);
  Capture* capture = clock->capture;
  if (clock == capture->clock.get()) capture->closeClock(capture->clock);
  else if (clock == capture->nextClock.get()) capture->closeClock(capture->nextClock);
  capture->followDefaultSink();
}

void Capture::closeClock(std::unique_ptr<Clock>& clock) {
  if (clock == nullptr) return;
  closeStream(clock->stream);
  clock.reset();
}

void Capture::openClock(const std::string& sink, const std::string& monitor) {
  closeClock(nextClock);
  pa_stream* stream = openRecordStream(connection, "Orlent meeting audio clock", monitor.c_str(), std::nullopt,
                                       pacing.clockBytes, PA_STREAM_DONT_MOVE);
  if (stream == nullptr) return;
  nextClock = std::make_unique<Clock>(Clock{this, sink, stream, std::chrono::steady_clock::now()});
  pa_stream_set_read_callback(stream, onClockRead, nextClock.get());
  pa_stream_set_state_callback(stream, onClockState, nextClock.get());
}

void Capture::followDefaultSink(bool renew) {
  renewClock = renewClock || renew;
  if (pa_operation* operation = pa_context_get_server_info(connection.context(), onServerInfo, this)) {
    pa_operation_unref(operation);
  }
}

void Capture::onServerInfo(pa_context* context, const pa_server_info* info, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (!capture->running || info == nullptr || info->default_sink_name == nullptr || *info->default_sink_name == '\0') {
    return;
  }
  const std::string sink = info->default_sink_name;
  if (!capture->renewClock &&
      (capture->nextClock ? capture->nextClock->sink == sink : capture->clock && capture->clock->sink == sink)) {
    return;
  }
  if (pa_operation* operation = pa_context_get_sink_info_by_name(context, sink.c_str(), onDefaultSinkInfo, capture)) {
    pa_operation_unref(operation);
  }
}

void Capture::onDefaultSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr || !capture->running) return;
  if (!capture->renewClock && capture->clock && capture->clock->sink == info->name) {
    capture->closeClock(capture->nextClock);
    return;
  }
  capture->renewClock = false;
  capture->openClock(info->name, info->monitor_source_name);
}

void Capture::onWatch(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (!capture->running) return;
  capture->watchClock();
  capture->watchStreams();
  pa_context_rttime_restart(capture->connection.context(), capture->watch,
                            pa_rtclock_now() + microseconds(kWatchInterval));
}

void Capture::watchClock() {
  // No clock: the default sink's lookup failed (pipewire-pulse names
  // "@DEFAULT_SINK@" for a moment after the default sink goes, and may
  // report no change afterwards). Asked again.
  if (clock == nullptr && nextClock == nullptr) {
    followDefaultSink();
    return;
  }
  // A clock the server left connected but feeds no more, or a new one it
  // never starts (pipewire-pulse, on a busy machine, around the removal of
  // a sink): another one on the default sink takes over, counting the time
  // between as before.
  const auto now = std::chrono::steady_clock::now();
  const bool silent = lastClockData && now - *lastClockData > kClockPatience;
  if (silent && (nextClock == nullptr || now - nextClock->opened > kClockPatience)) followDefaultSink(true);
}

void Capture::watchStreams() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [index, sinkInput] : sinkInputs) {
    if (sinkInput.leftOut || sinkInput.removed || sinkInput.stream != nullptr) continue;
    if (now - sinkInput.asked < kWatchInterval) continue;
    sinkInput.asked = now;
    askSinkInput(index);
  }
}

void Capture::onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr || !capture->running) return;
  capture->keepAwake(*info);
}

void Capture::onAwakeRead(pa_stream* stream, size_t readable, void*) {
  readAnnounced(stream, readable, [](const float*, size_t) {});
}

void Capture::onAwakeState(pa_stream* stream, void* data) {
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  auto* awake = static_cast<Awake*>(data);
  awake->capture->letSleep(awake->sink);
}

void Capture::keepAwake(const pa_sink_info& sink) {
  if (awake.count(sink.index) || (clock && clock->sink == sink.name)) return;
  pa_stream* stream = openRecordStream(connection, "Orlent meeting audio pace", sink.monitor_source_name,
                                       std::nullopt, pacing.clockBytes, PA_STREAM_DONT_MOVE);
  if (stream == nullptr) return;
  auto& entry = awake[sink.index] = std::make_unique<Awake>(Awake{this, sink.index, sink.name, stream});
  pa_stream_set_read_callback(stream, onAwakeRead, entry.get());
  pa_stream_set_state_callback(stream, onAwakeState, entry.get());
}

void Capture::letSleep(uint32_t sink) {
  auto found = awake.find(sink);
  if (found == awake.end()) return;
  closeStream(found->second->stream);
  awake.erase(found);
}

void Capture::clockMoved(const std::string& previous) {
  if (!pacing.keepSinksAwake) return;
  for (const auto& [index, entry] : awake) {
    if (entry->name == clock->sink) {
      letSleep(index);
      break;
    }
  }
  if (previous.empty() || previous == clock->sink) return;
  if (pa_operation* operation =
          pa_context_get_sink_info_by_name(connection.context(), previous.c_str(), onSinkInfo, this)) {
    pa_operation_unref(operation);
  }
}

void Capture::take(uint32_t index, std::optional<Pid> pid) {
  if (!running) return;
  SinkInput& sinkInput = sinkInputs[index];
  if (sinkInput.leftOut || sinkInput.stream != nullptr) return;
  if (pid && isOrDescendsFrom(*pid, excluded)) {
    sinkInput.leftOut = true;
    return;
  }
  sinkInput.asked = std::chrono::steady_clock::now();
  // Pinned: a stream the server may move would follow an ended sink input
  // to another source (pipewire-pulse takes the microphone).
  pa_stream* stream =
      openRecordStream(connection, "Orlent meeting audio", nullptr, index, pacing.streamBytes, PA_STREAM_DONT_MOVE);
  if (stream == nullptr) return;
  sinkInput.stream = std::make_unique<SinkInputStream>(SinkInputStream{this, index, stream, mixer.addStream()});
  pa_stream_set_read_callback(stream, onSinkInputRead, sinkInput.stream.get());
  pa_stream_set_state_callback(stream, onSinkInputState, sinkInput.stream.get());
}

void Capture::onClient(pa_context*, const pa_client_info* client, int eol, void* data) {
  auto* lookup = static_cast<ClientLookup*>(data);
  Capture* capture = lookup->capture;
  if (eol == 0 && client != nullptr) {
    capture->take(lookup->sinkInput, pidProperty(client->proplist));
    return;
  }
  // The list ended: without an answer (the client is gone) the stream is taken as it is.
  capture->take(lookup->sinkInput, std::nullopt);
  pa_operation_unref(lookup->operation);
  capture->lookups.erase(lookup);
}

void Capture::forgetLookups(uint32_t sinkInput) {
  for (auto it = lookups.begin(); it != lookups.end();) {
    if (it->first->sinkInput != sinkInput) {
      ++it;
      continue;
    }
    pa_operation_cancel(it->first->operation);
    pa_operation_unref(it->first->operation);
    it = lookups.erase(it);
  }
}

void Capture::sinkInputFound(const pa_sink_input_info& info) {
  std::optional<Pid> pid = pidProperty(info.proplist);
  if (!pid && info.client != PA_INVALID_INDEX) {
    // Native PipeWire players carry their PID on their client only.
    auto lookup = std::make_unique<ClientLookup>(ClientLookup{this, info.index});
    lookup->operation = pa_context_get_client_info(connection.context(), info.client, onClient, lookup.get());
    if (lookup->operation != nullptr) {
      ClientLookup* key = lookup.get();
      lookups[key] = std::move(lookup);
      return;
    }
  }
  take(info.index, pid);
}

void Capture::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  static_cast<Capture*>(data)->sinkInputFound(*info);
}

void Capture::askSinkInput(uint32_t index) {
  if (pa_operation* operation = pa_context_get_sink_input_info(connection.context(), index, onSinkInputInfo, this)) {
    pa_operation_unref(operation);
  }
}

void Capture::onSubscription(pa_context*, pa_subscription_event_type_t event, uint32_t index, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (!capture->running) return;
  const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: {
      auto found = capture->sinkInputs.find(index);
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // Its stream, if any, still delivers what it buffered and then fails.
        if (found == capture->sinkInputs.end()) {
          capture->forgetLookups(index);
          break;
        }
        if (found->second.stream == nullptr) capture->sinkInputs.erase(found);
        else found->second.removed = true;
      } else if (found == capture->sinkInputs.end() ||
                 (!found->second.leftOut && !found->second.removed && found->second.stream == nullptr)) {
        // New, or moved (or otherwise changed) after its stream ended.
        capture->askSinkInput(index);
      }
      break;
    }
    case PA_SUBSCRIPTION_EVENT_SERVER:
      // The default sink may have changed.
      capture->followDefaultSink();
      break;
    case PA_SUBSCRIPTION_EVENT_SINK:
      if (type == PA_SUBSCRIPTION_EVENT_NEW && capture->pacing.keepSinksAwake) {
        if (pa_operation* operation =
                pa_context_get_sink_info_by_index(capture->connection.context(), index, onSinkInfo, capture)) {
          pa_operation_unref(operation);
        }
      }
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) capture->letSleep(index);
      if (type == PA_SUBSCRIPTION_EVENT_NEW && capture->clock == nullptr && capture->nextClock == nullptr) {
        capture->followDefaultSink();
      }
      break;
    default:
      break;
  }
}

bool Capture::start() {
  ServerInfo info;
  if (!serverInfo(connection, &info) || !info.defaultSink) return false;
  std::optional<std::string> monitor = monitorOf(connection, *info.defaultSink);
  if (!monitor) return false;
  // The first start sets the pace; a start after a suspend goes on with it.
  if (!lastClockData && mixer.streamCount() == 0 && mixer.clockFrames() == 0) {
    pacing = info.pipeWire ? kPipeWirePacing : kPulseAudioPacing;
    mixer = StreamMixer(pacing.waitFrames);
  }
  running = true;
  openClock(*info.defaultSink, *monitor);
  int code;
  if (nextClock == nullptr || !streamReady(connection, nextClock->stream, &code)) {
    running = false;
    closeClock(nextClock);
    return false;
  }
  pa_stream_set_state_callback(nextClock->stream, onClockState, nextClock.get());
  pa_context* context = connection.context();
  pa_context_set_subscribe_callback(context, onSubscription, this);
  const auto events =
      pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
  if (!connection.finish(pa_context_subscribe(context, events, nullptr, nullptr)) ||
      (pacing.keepSinksAwake && !connection.finish(pa_context_get_sink_info_list(context, onSinkInfo, this))) ||
      !connection.finish(pa_context_get_sink_input_info_list(context, onSinkInputInfo, this))) {
    suspend();
    return false;
  }
  watch = pa_context_rttime_new(context, pa_rtclock_now() + microseconds(kWatchInterval), onWatch, this);
  return true;
}

void Capture::suspend() {
  running = false;
  if (connection.connected()) pa_context_set_subscribe_callback(connection.context(), nullptr, nullptr);
  if (watch != nullptr) {
    pa_threaded_mainloop_get_api(connection.loop())->time_free(watch);
    watch = nullptr;
  }
  renewClock = false;
  for (auto& [key, lookup] : lookups) {
    pa_operation_cancel(lookup->operation);
    pa_operation_unref(lookup->operation);
  }
  lookups.clear();
  closeClock(nextClock);
  closeClock(clock);
  for (auto& [sink, entry] : awake) closeStream(entry->stream);
  awake.clear();
  for (auto& [index, sinkInput] : sinkInputs) {
    if (sinkInput.stream == nullptr) continue;
    mixer.end(sinkInput.stream->mixerStream);
    closeStream(sinkInput.stream->stream);
  }
  sinkInputs.clear();
}

void Capture::stop() {
  // The streams deliver what was played up to now a little after the clock
  // (pipewire-pulse in bursts, later on a busy machine): what they owe is
  // waited for as the output waits for it, while the clock counts no more.
  if (running && clock != nullptr) {
    draining = true;
    connection.wait([this] { return mixer.caughtUp(); },
                    std::chrono::microseconds(pacing.waitFrames * 1000000 / kRate));
    draining = false;
  }
  // Stopped while no clock ran (no sink left, or between servers): the time
  // since the last one is silence on the recording.
  if (clock == nullptr && timelineStart) mixer.advanceClock(framesToWallClock(std::chrono::steady_clock::now()));
  suspend();
  handOver(true);
}

}  // namespace orlent::platform::pulse
