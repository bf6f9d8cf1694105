// ClockChoice: which clock stream paces a recording on a sound server, and
// when another one is wanted, for the sound-server back end.
//
// A clock records the monitor of a sink. The one that counts paces the
// output; a new one (on a new default sink, or in place of one that stopped
// delivering) is opened beside it and takes over at its first data. The
// back end tells this class what happened and when (the time is passed in:
// the tests give it their own) and acts on its answers. Pure; one owner.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orlent::platform {

class ClockChoice {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // How long a clock (a new one too) may deliver nothing before another is
  // asked for: pipewire-pulse, busy, around the removal of a sink, can leave
  // one connected and unfed.
  static constexpr std::chrono::seconds kPatience{1};

  // The server names `sink` as its default: whether to ask for its
  // information for a clock on it. Not when the new clock is on it, or (no
  // new clock) the clock that counts, unless a renewal is due.
  bool wantsSink(const std::string& sink) const;
  // The default sink's information came: whether to open a clock on it.
  // When not, the default is the counting clock's sink again and the new
  // clock, if any, is to be closed (nextEnded).
  bool opens(const std::string& sink) const;
  // A new clock is being opened on `sink`; any new one before it is closed.
  void opening(const std::string& sink, Time now);
  void nextEnded();
  void currentEnded();
  // The new clock delivered its first data and counts from now on. The sink
  // of the clock it replaces, if there was one.
  std::optional<std::string> tookOver();
  // The clock that counts delivered data.
  void delivered(Time now);
  // A new clock is wanted even on the sink the clock is on.
  void renew() { renewing = true; }
  // Every clock closed (the connection suspended); the delivery time stays.
  void reset();

  // Once a round: what the clocks need. `defaultSink`: there is none, ask
  // for the default sink; `renewal`: the clock (and any new one) has
  // delivered nothing for kPatience, renew() and ask.
  enum class Need { nothing, defaultSink, renewal };
  Need look(Time now) const;

  bool hasClock() const { return current.has_value(); }
  bool hasNext() const { return next.has_value(); }
  // Whether a clock has ever delivered: the recording's pace is set.
  bool everDelivered() const { return lastData.has_value(); }

 private:
  std::optional<std::string> current;  // the sink of the clock that counts
  std::optional<std::string> next;     // the sink of the new one
  Time nextOpened{};
  bool renewing = false;
  std::optional<Time> lastData;
};

}  // namespace orlent::platform
