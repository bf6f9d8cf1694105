// SinkInputPlan: what a recording on a sound server takes from each sink
// input (a player's stream on a sink), and whether the default sink's
// monitor is the output, for the sound-server back end.
//
// The clock records the monitor of the output sink (the default), which
// carries every player there exactly as parec gets it. While no left-out
// sink input (an excluded process's, or a descendant's) lives on that sink,
// the monitor is the output and only sink inputs on other sinks need a
// record stream of their own; while one does, every sink input that is not
// left out needs its own stream, and the mixer sums them. Per-player
// streams cost a message per fragment each, and pipewire-pulse on a busy
// machine leaves them unfed for seconds while the monitor has the player.
//
// Whether a sink input is left out is known once its information (and, for
// a native PipeWire player, its client's) has come: until then the monitor
// may carry a left-out player, and the back end holds the output back
// (undecided()). A sink input that wants a stream and has none (the server
// ended it, or refused it) is asked for again at its next change and every
// kAskEvery. The back end tells this class what happened and when, and acts
// on its answers. Pure; one owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orlent::platform {

class SinkInputPlan {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kAskEvery{250};

  // The sink whose monitor the clock that counts records.
  void setOutputSink(uint32_t sink) { outputSink = sink; }

  // The server announced a sink input, new or changed, or listed it: its
  // information is asked for (returns whether to ask: not for one it has
  // removed). Until it comes, a new sink input or a left-out one (it may
  // have moved) keeps the plan undecided.
  bool announced(uint32_t index);
  // Its information: the sink it plays to, and whether its process is left
  // out.
  void found(uint32_t index, uint32_t sink, bool leftOut);
  // The server has no information about it (it went before it was asked).
  void notFound(uint32_t index);
  // The server removed it. True when nothing of it is left: no stream that
  // still delivers what it buffered.
  bool removed(uint32_t index);

  // Whether the output sink's monitor is the output now.
  bool monitorIsOutput() const;
  // Whether a sink input's information is awaited that may change that.
  bool undecided() const;
  // Whether the sink input wants a record stream of its own.
  bool wantsStream(uint32_t index) const;

  void streamOpened(uint32_t index, Time now);
  // Its stream ended (the server ended it) or is handed over to the
  // monitor. Whether to ask for the sink input again now (its stream ended
  // while it lives on and wants one, not within kAskEvery of the last ask).
  bool streamEnded(uint32_t index, Time now);
  // Sink inputs that want a stream and have none, not asked for within
  // kAskEvery: they count as asked now.
  std::vector<uint32_t> dueForAsking(Time now);
  // Sink inputs with a stream they no longer want: the monitor carries them.
  std::vector<uint32_t> streamsNotWanted() const;

  // Everything forgotten (the connection suspended).
  void reset();

 private:
  struct Entry {
    bool known = false;    // its information has come
    bool pending = false;  // its information is awaited and may decide the output
    bool leftOut = false;
    bool removed = false;
    bool streaming = false;
    uint32_t sink = 0;
    std::optional<Time> asked;  // when its stream was last opened or asked for again
  };
  static bool askedWithin(const Entry& entry, Time now) { return entry.asked && now - *entry.asked < kAskEvery; }
  bool onOutputSink(const Entry& entry) const { return outputSink && entry.sink == *outputSink; }

  std::map<uint32_t, Entry> entries;
  std::optional<uint32_t> outputSink;
};

}  // namespace orlent::platform
