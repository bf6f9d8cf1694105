#include "platform/pulse_capture.h"

#include <utility>

#include "platform/process_tree.h"

namespace orlent::platform::pulse {

namespace {

// Blocks of at least 40 ms go to the handler.
constexpr size_t kBlockFrames = kRate / 25;

}  // namespace

// Every fragment is a message and a wake-up, so their size is what the
// capture costs in processor time.
// PulseAudio: the clock asks for 20 ms, so the sink renders in blocks that
// short and a new stream loses at most about that much before its own stream
// is set up; the streams deliver 40 ms, low latency for the parent.
const Capture::Pacing Capture::kPulseAudioPacing = {4 * kRate / 50, 4 * kRate / 25, kRate / 4};
// pipewire-pulse: sink inputs become readable 20-60 ms after they appear
// whatever the clock does, and the server delivers in bursts 80-100 ms apart,
// so smaller fragments only multiply its messages (each several times the
// work of the same bytes in fewer messages). A stream's fragments then come
// up to two bursts apart on a busy machine: the output waits that long.
const Capture::Pacing Capture::kPipeWirePacing = {4 * kRate / 10, 4 * kRate / 10, kRate / 2};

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
}

void Capture::onSinkInputState(pa_stream* stream, void* data) {
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  // An ended sink input fails its stream ("Entity killed") after the data
  // it had buffered, which the mixer still mixes.
  auto* entry = static_cast<SinkInputStream*>(data);
  Capture* capture = entry->capture;
  capture->mixer.end(entry->mixerStream);
  closeStream(stream);
  auto found = capture->sinkInputs.find(entry->index);
  if (entry->removed) capture->sinkInputs.erase(found);
  else found->second.reset();
}

void Capture::onClockRead(pa_stream* stream, size_t readable, void* data) {
  auto* capture = static_cast<Capture*>(data);
  readAnnounced(stream, readable, [capture](const float*, size_t count) { capture->mixer.advanceClock(count); });
  capture->handOver(false);
}

void Capture::take(uint32_t index, std::optional<Pid> pid) {
  if (!running || sinkInputs.count(index)) return;
  if (pid && isOrDescendsFrom(*pid, excluded)) {
    sinkInputs[index] = nullptr;
    return;
  }
  pa_stream* stream =
      openRecordStream(connection, "Orlent meeting audio", nullptr, index, pacing.streamBytes, PA_STREAM_NOFLAGS);
  if (stream == nullptr) return;
  auto entry = std::make_unique<SinkInputStream>(SinkInputStream{this, index, stream, mixer.addStream()});
  pa_stream_set_read_callback(stream, onSinkInputRead, entry.get());
  pa_stream_set_state_callback(stream, onSinkInputState, entry.get());
  sinkInputs[index] = std::move(entry);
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

void Capture::onSubscription(pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* data) {
  auto* capture = static_cast<Capture*>(data);
  if (!capture->running) return;
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  switch (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW:
      if (pa_operation* operation = pa_context_get_sink_input_info(context, index, onSinkInputInfo, capture)) {
        pa_operation_unref(operation);
      }
      break;
    case PA_SUBSCRIPTION_EVENT_REMOVE:
      // Its stream, if any, still delivers what it buffered and then fails.
      if (auto found = capture->sinkInputs.find(index); found != capture->sinkInputs.end()) {
        if (found->second == nullptr) capture->sinkInputs.erase(found);
        else found->second->removed = true;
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
  pacing = info.pipeWire ? kPipeWirePacing : kPulseAudioPacing;
  mixer = StreamMixer(pacing.waitFrames);
  clock = openRecordStream(connection, "Orlent meeting audio clock", monitor->c_str(), std::nullopt, pacing.clockBytes,
                           PA_STREAM_DONT_MOVE);
  int code;
  if (clock == nullptr || !streamReady(connection, clock, &code)) {
    closeStream(clock);
    clock = nullptr;
    return false;
  }
  pa_stream_set_read_callback(clock, onClockRead, this);
  running = true;
  pa_context* context = connection.context();
  pa_context_set_subscribe_callback(context, onSubscription, this);
  if (!connection.finish(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) ||
      !connection.finish(pa_context_get_sink_input_info_list(context, onSinkInputInfo, this))) {
    running = false;
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    closeStream(clock);
    clock = nullptr;
    return false;
  }
  return true;
}

void Capture::stop() {
  if (!running) return;
  running = false;
  if (connection.connected()) pa_context_set_subscribe_callback(connection.context(), nullptr, nullptr);
  for (auto& [key, lookup] : lookups) {
    pa_operation_cancel(lookup->operation);
    pa_operation_unref(lookup->operation);
  }
  lookups.clear();
  closeStream(clock);
  clock = nullptr;
  for (auto& [index, entry] : sinkInputs) {
    if (entry == nullptr) continue;
    mixer.end(entry->mixerStream);
    closeStream(entry->stream);
  }
  sinkInputs.clear();
  handOver(true);
}

}  // namespace orlent::platform::pulse
