#include "sound_server/pulse_capture.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <utility>

#include "sound_server/process_tree.h"

namespace orlent::platform::pulse {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Blocks of at least 40 ms go to the handler.
constexpr size_t kBlockFrames = kRate / 25;

// How often the clocks and the streams are looked after.
constexpr auto kWatchInterval = std::chrono::milliseconds(250);

pa_usec_t microseconds(SteadyClock::duration duration) {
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

// ---------------------------------------------------------------------------
// The plan
// ---------------------------------------------------------------------------

void Capture::replan() {
  if (!running) return;
  const uint64_t now = mixer.clockFrames();
  // While it is not known whether a sink input is left out and on the
  // default sink, the monitor may carry it: what it carries from now on is
  // not released until that is known.
  if (plan.undecided() && !heldAt) {
    heldAt = now;
    mixer.holdAt(now);
  }
  const bool monitor = plan.monitorIsOutput();
  if (monitorFeeding && !monitor) mixer.cutMonitorAt(heldAt ? *heldAt : now);
  monitorFeeding = monitor;
  if (heldAt && !plan.undecided()) {
    heldAt.reset();
    mixer.release();
  }
  // Streams of players the monitor carries now end where it begins.
  for (uint32_t index : plan.streamsNotWanted()) {
    auto found = streams.find(index);
    if (found == streams.end()) continue;
    std::unique_ptr<SinkInputStream> entry = std::move(found->second);
    streams.erase(found);
    plan.streamEnded(index, SteadyClock::now());
    mixer.endAt(entry->mixerStream, now);
    entry->handedOver = true;
    if (mixer.live(entry->mixerStream)) handedOver.push_back(std::move(entry));
    else closeStream(entry);
  }
  for (uint32_t index : plan.dueForAsking(SteadyClock::now())) askSinkInput(index);
  if (draining) connection.signal();
}

// ---------------------------------------------------------------------------
// Sink inputs and their streams
// ---------------------------------------------------------------------------

void Capture::onSinkInputRead(pa_stream* stream, size_t readable, void* data) {
  auto* entry = static_cast<SinkInputStream*>(data);
  Capture* capture = entry->capture;
  readAnnounced(stream, readable, [entry, capture](const float* samples, size_t count) {
    capture->mixer.push(entry->mixerStream, samples, count);
  });
  if (entry->handedOver && !capture->mixer.live(entry->mixerStream)) {
    // It has delivered up to where the monitor took over: it goes.
    capture->dropHandedOver(entry);
    return;
  }
  if (capture->draining) capture->connection.signal();
}

void Capture::onSinkInputState(pa_stream* stream, void* data) {
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  // The server ends the stream ("Entity killed") after the data it had
  // buffered, which the mixer still mixes: when the sink input ends, and on
  // PulseAudio when it moves to another sink. In the latter case the sink
  // input's next change (its move done) gets it a new stream.
  auto* entry = static_cast<SinkInputStream*>(data);
  Capture* capture = entry->capture;
  capture->mixer.end(entry->mixerStream);
  if (entry->handedOver) {
    capture->dropHandedOver(entry);
    return;
  }
  const uint32_t index = entry->index;
  auto found = capture->streams.find(index);
  if (found == capture->streams.end()) return;
  capture->closeStream(found->second);
  capture->streams.erase(found);
  if (capture->plan.streamEnded(index, SteadyClock::now())) capture->askSinkInput(index);
}

void Capture::closeStream(std::unique_ptr<SinkInputStream>& entry) {
  if (entry == nullptr) return;
  pulse::closeStream(entry->stream);
  entry.reset();
}

void Capture::dropHandedOver(const SinkInputStream* entry) {
  auto found = std::find_if(handedOver.begin(), handedOver.end(), [entry](const auto& e) { return e.get() == entry; });
  if (found == handedOver.end()) return;
  closeStream(*found);
  handedOver.erase(found);
}

void Capture::openStream(uint32_t index) {
  if (!running || streams.count(index)) return;
  // Pinned: a stream the server may move would follow an ended sink input
  // to another source (pipewire-pulse takes the microphone).
  pa_stream* stream =
      openRecordStream(connection, "Orlent meeting audio", nullptr, index, pacing.streamBytes, PA_STREAM_DONT_MOVE);
  plan.streamOpened(index, SteadyClock::now());
  if (stream == nullptr) {
    plan.streamEnded(index, SteadyClock::now());  // asked for again on a later round
    return;
  }
  auto& entry = streams[index] = std::make_unique<SinkInputStream>(SinkInputStream{this, index, stream, mixer.addStream()});
  pa_stream_set_read_callback(stream, onSinkInputRead, entry.get());
  pa_stream_set_state_callback(stream, onSinkInputState, entry.get());
}

void Capture::sinkInputKnown(uint32_t index, uint32_t sink, std::optional<Pid> pid) {
  if (!running) return;
  plan.found(index, sink, pid && isOrDescendsFrom(*pid, excluded));
  if (plan.wantsStream(index)) openStream(index);
  replan();
}

void Capture::onClient(pa_context*, const pa_client_info* client, int eol, void* data) {
  auto* request = static_cast<Request*>(data);
  Capture* capture = request->capture;
  if (eol == 0 && client != nullptr) {
    request->answered = true;
    capture->sinkInputKnown(request->sinkInput, request->sink, pidProperty(client->proplist));
    return;
  }
  // The list ended: without an answer (the client is gone) the sink input
  // is taken as it is.
  if (!request->answered) capture->sinkInputKnown(request->sinkInput, request->sink, std::nullopt);
  capture->answered(request);
}

void Capture::sinkInputFound(const pa_sink_input_info& info) {
  std::optional<Pid> pid = pidProperty(info.proplist);
  if (!pid && info.client != PA_INVALID_INDEX) {
    // Native PipeWire players carry their PID on their client only.
    auto request = std::make_unique<Request>(Request{this, info.index, info.sink});
    request->operation = pa_context_get_client_info(connection.context(), info.client, onClient, request.get());
    if (request->operation != nullptr) {
      Request* key = request.get();
      requests[key] = std::move(request);
      return;
    }
  }
  sinkInputKnown(info.index, info.sink, pid);
}

void Capture::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto* request = static_cast<Request*>(data);
  Capture* capture = request->capture;
  if (eol == 0 && info != nullptr) {
    request->answered = true;
    capture->sinkInputFound(*info);
    return;
  }
  const uint32_t index = request->sinkInput;
  const bool found = request->answered;
  capture->answered(request);
  if (found) return;
  // No answer: it went before it was asked. Its removal is on its way.
  capture->plan.notFound(index);
  capture->replan();
}

void Capture::onSinkInputList(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  auto* capture = static_cast<Capture*>(data);
  capture->plan.announced(info->index);
  capture->sinkInputFound(*info);
}

void Capture::askSinkInput(uint32_t index) {
  auto request = std::make_unique<Request>(Request{this, index});
  request->operation = pa_context_get_sink_input_info(connection.context(), index, onSinkInputInfo, request.get());
  if (request->operation == nullptr) {
    plan.notFound(index);
    return;
  }
  Request* key = request.get();
  requests[key] = std::move(request);
}

void Capture::answered(Request* request) {
  auto found = requests.find(request);
  if (found == requests.end()) return;
  pa_operation_unref(request->operation);
  requests.erase(found);
}

void Capture::forgetRequests(uint32_t sinkInput) {
  for (auto it = requests.begin(); it != requests.end();) {
    if (it->first->sinkInput != sinkInput) {
      ++it;
      continue;
    }
    pa_operation_cancel(it->first->operation);
    pa_operation_unref(it->first->operation);
    it = requests.erase(it);
  }
}

void Capture::onSubscription(pa_context*, pa_subscription_event_type_t event, uint32_t index, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (!capture->running) return;
  const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  switch (event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
      if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // Its stream, if any, still delivers what it buffered and then fails.
        capture->forgetRequests(index);
        capture->plan.removed(index);
      } else if (capture->plan.announced(index)) {
        // New, or moved (or otherwise changed): where it plays decides
        // whether the monitor carries it.
        capture->askSinkInput(index);
      }
      capture->replan();
      break;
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
      if (type == PA_SUBSCRIPTION_EVENT_NEW && !capture->clocks.hasClock() && !capture->clocks.hasNext()) {
        capture->followDefaultSink();
      }
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// The clock
// ---------------------------------------------------------------------------

void Capture::onClockRead(pa_stream* stream, size_t readable, void* data) {
  auto* clock = static_cast<Clock*>(data);
  Capture* capture = clock->capture;
  std::vector<float>& samples = capture->clockSamples;
  samples.clear();
  readAnnounced(stream, readable, [&samples](const float* fragment, size_t count) {
    if (fragment == nullptr) samples.resize(samples.size() + count, 0.0f);  // a hole
    else samples.insert(samples.end(), fragment, fragment + count);
  });
  if (samples.empty() || capture->draining) return;
  const auto now = SteadyClock::now();
  size_t frames = samples.size();
  if (clock == capture->nextClock.get()) {
    // A new clock takes over at its first data, and brings the recording to
    // the wall-clock time since it began.
    if (capture->timeline.begun()) frames = size_t(capture->timeline.framesToWallClock(now, capture->mixer.clockFrames()));
    capture->closeClock(capture->clock);
    capture->clock = std::move(capture->nextClock);
    const std::optional<std::string> previous = capture->clocks.tookOver();
    capture->plan.setOutputSink(capture->clock->sinkIndex);
    capture->clockMoved(previous.value_or(std::string()));
    capture->replan();
  } else if (clock != capture->clock.get()) {
    return;
  }
  capture->timeline.firstData(now, frames);
  capture->clocks.delivered(now);
  if (capture->monitorFeeding) capture->mixer.advanceClock(frames, samples.data(), samples.size());
  else capture->mixer.advanceClock(frames);
  capture->handOver(false);
}

void Capture::onClockState(pa_stream* stream, void* data) {
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  // Its sink went away (unplugged, unloaded): the clock goes on on the
  // default sink, now or once the server names one.
  auto* clock = static_cast<Clock*>(data);
  Capture* capture = clock->capture;
  if (clock == capture->clock.get()) {
    capture->closeClock(capture->clock);
    capture->clocks.currentEnded();
  } else if (clock == capture->nextClock.get()) {
    capture->closeClock(capture->nextClock);
    capture->clocks.nextEnded();
  }
  capture->followDefaultSink();
}

void Capture::closeClock(std::unique_ptr<Clock>& clock) {
  if (clock == nullptr) return;
  pulse::closeStream(clock->stream);
  clock.reset();
}

void Capture::openClock(const std::string& sink, uint32_t sinkIndex, const std::string& monitor) {
  closeClock(nextClock);
  clocks.nextEnded();
  pa_stream* stream = openRecordStream(connection, "Orlent meeting audio clock", monitor.c_str(), std::nullopt,
                                       pacing.clockBytes, PA_STREAM_DONT_MOVE);
  if (stream == nullptr) return;
  clocks.opening(sink, SteadyClock::now());
  nextClock = std::make_unique<Clock>(Clock{this, sink, sinkIndex, stream});
  pa_stream_set_read_callback(stream, onClockRead, nextClock.get());
  pa_stream_set_state_callback(stream, onClockState, nextClock.get());
}

void Capture::followDefaultSink(bool renew) {
  if (renew) clocks.renew();
  if (pa_operation* operation = pa_context_get_server_info(connection.context(), onServerInfo, this)) {
    pa_operation_unref(operation);
  }
}

void Capture::onServerInfo(pa_context* context, const pa_server_info* info, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (!capture->running || info == nullptr || info->default_sink_name == nullptr || *info->default_sink_name == '\0') {
    return;
  }
  if (!capture->clocks.wantsSink(info->default_sink_name)) return;
  if (pa_operation* operation =
          pa_context_get_sink_info_by_name(context, info->default_sink_name, onDefaultSinkInfo, capture)) {
    pa_operation_unref(operation);
  }
}

void Capture::onDefaultSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr || !capture->running) return;
  if (!capture->clocks.opens(info->name)) {
    // Back on the clock's sink before the new clock delivered.
    capture->closeClock(capture->nextClock);
    capture->clocks.nextEnded();
    return;
  }
  capture->openClock(info->name, info->index, info->monitor_source_name);
}

void Capture::onWatch(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (!capture->running) return;
  switch (capture->clocks.look(SteadyClock::now())) {
    case ClockChoice::Need::defaultSink:
      capture->followDefaultSink();
      break;
    case ClockChoice::Need::renewal:
      // A clock the server left connected but feeds no more, or a new one
      // it never starts: another one on the default sink takes over,
      // counting the time between as before.
      capture->followDefaultSink(true);
      break;
    case ClockChoice::Need::nothing:
      break;
  }
  // Streams handed over to the monitor that deliver no more go anyway.
  auto& list = capture->handedOver;
  for (auto it = list.begin(); it != list.end();) {
    if (capture->mixer.live((*it)->mixerStream)) {
      ++it;
      continue;
    }
    capture->closeStream(*it);
    it = list.erase(it);
  }
  capture->replan();
  pa_context_rttime_restart(capture->connection.context(), capture->watch,
                            pa_rtclock_now() + microseconds(kWatchInterval));
}

// ---------------------------------------------------------------------------
// Sinks kept awake (PulseAudio)
// ---------------------------------------------------------------------------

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
  pulse::closeStream(found->second->stream);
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

// ---------------------------------------------------------------------------
// Start, suspend, stop
// ---------------------------------------------------------------------------

bool Capture::start() {
  ServerInfo info;
  if (!serverInfo(connection, &info) || !info.defaultSink) return false;
  std::optional<SinkMonitor> monitor = monitorOf(connection, *info.defaultSink);
  if (!monitor) return false;
  // The first start sets the pace; a start after a suspend goes on with it.
  if (!clocks.everDelivered() && mixer.streamCount() == 0 && mixer.clockFrames() == 0) {
    pacing = info.pipeWire ? kPipeWirePacing : kPulseAudioPacing;
    mixer = StreamMixer(pacing.waitFrames);
  }
  running = true;
  plan.setOutputSink(monitor->sink);
  // Until the sink inputs are listed, none is known to be left out: the
  // output waits for the list.
  heldAt = mixer.clockFrames();
  mixer.holdAt(*heldAt);
  monitorFeeding = true;
  openClock(*info.defaultSink, monitor->sink, monitor->source);
  int code;
  if (nextClock == nullptr || !streamReady(connection, nextClock->stream, &code)) {
    suspend();
    return false;
  }
  pa_stream_set_state_callback(nextClock->stream, onClockState, nextClock.get());
  pa_context* context = connection.context();
  pa_context_set_subscribe_callback(context, onSubscription, this);
  const auto events =
      pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
  if (!connection.finish(pa_context_subscribe(context, events, nullptr, nullptr)) ||
      (pacing.keepSinksAwake && !connection.finish(pa_context_get_sink_info_list(context, onSinkInfo, this))) ||
      !connection.finish(pa_context_get_sink_input_info_list(context, onSinkInputList, this))) {
    suspend();
    return false;
  }
  watch = pa_context_rttime_new(context, pa_rtclock_now() + microseconds(kWatchInterval), onWatch, this);
  replan();
  return true;
}

void Capture::suspend() {
  running = false;
  if (connection.connected()) pa_context_set_subscribe_callback(connection.context(), nullptr, nullptr);
  if (watch != nullptr) {
    pa_threaded_mainloop_get_api(connection.loop())->time_free(watch);
    watch = nullptr;
  }
  for (auto& [key, request] : requests) {
    pa_operation_cancel(request->operation);
    pa_operation_unref(request->operation);
  }
  requests.clear();
  closeClock(nextClock);
  closeClock(clock);
  clocks.reset();
  for (auto& [sink, entry] : awake) pulse::closeStream(entry->stream);
  awake.clear();
  for (auto& [index, entry] : streams) {
    mixer.end(entry->mixerStream);
    closeStream(entry);
  }
  streams.clear();
  for (auto& entry : handedOver) {
    mixer.end(entry->mixerStream);
    closeStream(entry);
  }
  handedOver.clear();
  plan.reset();
  // What the monitor held while undecided is not heard: it may carry a
  // left-out player.
  if (monitorFeeding || heldAt) mixer.cutMonitorAt(heldAt ? *heldAt : mixer.clockFrames());
  monitorFeeding = false;
  if (heldAt) {
    heldAt.reset();
    mixer.release();
  }
}

void Capture::stop() {
  // The streams deliver what was played up to now a little after the clock
  // (pipewire-pulse in bursts, later on a busy machine): what they owe is
  // waited for as the output waits for it, while the clock counts no more.
  // So are the answers that decide whether the monitor is heard.
  if (running && clock != nullptr) {
    draining = true;
    connection.wait([this] { return mixer.caughtUp() && !plan.undecided(); },
                    std::chrono::microseconds(pacing.waitFrames * 1000000 / kRate));
    draining = false;
  }
  // Stopped while no clock ran (no sink left, or between servers): the time
  // since the last one is silence on the recording.
  if (clock == nullptr) mixer.advanceClock(size_t(timeline.framesToWallClock(SteadyClock::now(), mixer.clockFrames())));
  suspend();
  handOver(true);
}

}  // namespace orlent::platform::pulse
