// The capture of everything a sound server plays but some processes'
// output. A clock stream records the monitor of the default sink and paces
// the output, so that silence is written while nothing plays. While no
// left-out sink input (a player of an excluded process) lives on that sink,
// the clock's own samples are the output: the monitor carries every player
// there, as parec gets it. Sink inputs on other sinks, and every sink input
// that is not left out while a left-out one is on the default sink, get a
// record stream of their own (pa_stream_set_monitor_stream), found at start
// and from then on through the sink-input subscription. StreamMixer sums
// the monitor and the streams on the clock's time line; the mixed blocks go
// to the handler on its queue. The decisions are small classes of their
// own, tested without a server: which clock counts and when another is
// wanted (ClockChoice), the time line against the wall clock (Timeline),
// and what each sink input needs, monitor or stream, and when to ask for it
// again (SinkInputPlan).
//
// Hand-overs keep the time line. While it is not known whether a new sink
// input (or a left-out one that changed) is left out and on the default
// sink, the output is held at the clock; if it is, the monitor is cut
// there and the others' streams take over from their first data. When the
// monitor is the output again, the streams it now carries end at the clock
// of that moment (StreamMixer::endAt) and are closed once they have
// delivered up to it.
//
// Through the desktop's changes: every stream is pinned (PA_STREAM_DONT_MOVE)
// so that the server never moves it elsewhere (pipewire-pulse would move the
// stream of an ended player to the microphone); a sink input whose stream
// the server ended while the sink input lives on (PulseAudio ends it when the
// sink input moves to another sink) gets a new stream, asked for at once and,
// until it has one, at its next change and every quarter of a second (the
// server's change can come before the end of the stream, and then no other
// follows); the clock follows the default sink, and when it stops (its sink
// unloaded, the server gone) the next clock first brings the count to the
// wall-clock time since the recording began, so that the output keeps the
// length of the recording. A clock that delivers nothing for a second
// (pipewire-pulse, busy, around the removal of a sink, can leave one
// connected and unfed) is replaced in the same way, and a missing one is
// asked for again. At the stop the streams' lag behind the clock (up to the
// mixer's wait) is waited for. On PulseAudio every sink is kept rendering in
// the clock's short blocks, by the clock on its own sink and by a stream on
// the monitor of each other one, whose data is dropped: an idle sink renders
// up to 2 s ahead, and a sink input moved onto it would reach its new stream
// that late, past the mixer's wait (2 s of it lost at every such move).
//
// Threading: everything runs with the connection's lock held, from the
// connection's callbacks or from calls made under Lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sound_server/clock_choice.h"
#include "platform/platform.h"
#include "sound_server/pulse_connection.h"
#include "sound_server/sink_input_plan.h"
#include "sound_server/stream_mixer.h"
#include "sound_server/timeline.h"

namespace orlent::platform::pulse {

class Capture {
 public:
  // A capture on `connection` (which outlives it) that leaves out the
  // processes `excluded` and their descendants, handing blocks to `handler`
  // on `queue`. Blocks in flight refer to the capture: it lives until the
  // process ends.
  Capture(Connection& connection, std::set<Pid> excluded, DispatchQueue* queue, MonoBlockHandler handler);
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Starts the clock and the streams on the connection, afresh after a
  // suspend; false when the server has no default sink to pace the output or
  // would not record it. Not on the loop's thread (it waits for the server).
  bool start();
  // Lets go of every stream before the connection ends; what was captured
  // stays in the mixer and start() goes on from it.
  void suspend();
  // Ends every stream and hands everything captured to the handler; the
  // handler is called no more afterwards.
  void stop();

  DispatchQueue* handlerQueue() const { return queue; }

 private:
  // The fragments asked of the server, and how long the output waits for a
  // live stream that lags.
  struct Pacing {
    uint32_t clockBytes;   // the clock, on the sink's monitor
    uint32_t streamBytes;  // each sink input's stream
    size_t waitFrames;
    bool keepSinksAwake;   // a stream on every sink's monitor (see above)
  };
  static const Pacing kPulseAudioPacing;
  static const Pacing kPipeWirePacing;

  // The record stream of one sink input.
  struct SinkInputStream {
    Capture* capture;
    uint32_t index;
    pa_stream* stream;
    int mixerStream;
    bool handedOver = false;  // to the monitor: it goes once it has reached its end point
  };
  // A question to the server about one sink input: its information, or its
  // client's PID.
  struct Request {
    Capture* capture;
    uint32_t sinkInput;
    uint32_t sink = 0;                  // a client lookup's: the sink input's sink
    bool answered = false;              // the sink input (or its client) was found
    pa_operation* operation = nullptr;  // ours until it answers or is cancelled
  };
  // A clock stream on one sink's monitor.
  struct Clock {
    Capture* capture;
    std::string sink;
    uint32_t sinkIndex;
    pa_stream* stream;
  };
  // A stream that keeps one sink rendering in short blocks.
  struct Awake {
    Capture* capture;
    uint32_t sink;
    std::string name;
    pa_stream* stream;
  };

  static void onSinkInputRead(pa_stream* stream, size_t readable, void* data);
  static void onSinkInputState(pa_stream* stream, void* data);
  static void onClockRead(pa_stream* stream, size_t readable, void* data);
  static void onClockState(pa_stream* stream, void* data);
  static void onSinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* data);
  static void onSinkInputList(pa_context* context, const pa_sink_input_info* info, int eol, void* data);
  static void onClient(pa_context* context, const pa_client_info* client, int eol, void* data);
  static void onSubscription(pa_context* context, pa_subscription_event_type_t event, uint32_t index, void* data);
  static void onServerInfo(pa_context* context, const pa_server_info* info, void* data);
  static void onDefaultSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* data);
  static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* data);
  static void onAwakeRead(pa_stream* stream, size_t readable, void* data);
  static void onAwakeState(pa_stream* stream, void* data);
  static void onWatch(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* data);

  // A sink input's information: its client's PID is asked for when it
  // carries none, else it is known.
  void sinkInputFound(const pa_sink_input_info& info);
  // What the plan needs of a sink input: its sink, and whether its process
  // is left out.
  void sinkInputKnown(uint32_t index, uint32_t sink, std::optional<Pid> pid);
  void askSinkInput(uint32_t index);
  // The server has answered the whole question: it goes.
  void answered(Request* request);
  // Cancels the questions about a sink input that has gone.
  void forgetRequests(uint32_t sinkInput);
  // Opens the sink input's own stream.
  void openStream(uint32_t index);
  void closeStream(std::unique_ptr<SinkInputStream>& entry);
  // Closes a stream handed over to the monitor and lets it go.
  void dropHandedOver(const SinkInputStream* entry);
  // Acts on the plan: holds the output while it is undecided, cuts or
  // starts the monitor, hands streams the monitor carries over to it, asks
  // for the sink inputs that want a stream.
  void replan();
  // Opens a clock on `monitor` of `sink`, which takes over at its first data.
  void openClock(const std::string& sink, uint32_t sinkIndex, const std::string& monitor);
  // Asks the server for its default sink, for a clock on it; with `renew`,
  // a new clock even on the sink the clock is on.
  void followDefaultSink(bool renew = false);
  void closeClock(std::unique_ptr<Clock>& clock);
  // Keeps the sink awake, unless it is already.
  void keepAwake(const pa_sink_info& sink);
  void letSleep(uint32_t sink);
  // The clock has moved from the sink named `previous` (empty: none): the
  // clock keeps its own sink awake, the stream that did goes, and the sink
  // it left gets one.
  void clockMoved(const std::string& previous);
  // Hands what the mixer has ready to the handler, in blocks of at least
  // kBlockFrames unless `everything` is asked for.
  void handOver(bool everything);

  Connection& connection;
  const std::set<Pid> excluded;
  DispatchQueue* queue;
  MonoBlockHandler handler;

  bool running = false;
  bool draining = false;  // stopping: the clock counts no more
  Pacing pacing = kPulseAudioPacing;
  StreamMixer mixer{kPulseAudioPacing.waitFrames};
  ClockChoice clocks;
  Timeline timeline{kRate};
  SinkInputPlan plan;
  std::unique_ptr<Clock> clock;      // the one that counts
  std::unique_ptr<Clock> nextClock;  // on the new default sink, until its first data
  bool monitorFeeding = false;       // the clock's samples go to the mixer
  std::optional<uint64_t> heldAt;    // the output is held there while the plan is undecided
  pa_time_event* watch = nullptr;    // looks after the clocks and streams while running
  std::map<uint32_t, std::unique_ptr<SinkInputStream>> streams;  // by sink input
  std::vector<std::unique_ptr<SinkInputStream>> handedOver;      // to the monitor, until they reach their end
  std::map<uint32_t, std::unique_ptr<Awake>> awake;              // by sink
  // Questions the server has not finished answering.
  std::map<Request*, std::unique_ptr<Request>> requests;
  std::vector<float> clockSamples;  // the clock's latest data
  std::vector<float> pending;       // mixed, not yet handed over
};

}  // namespace orlent::platform::pulse
