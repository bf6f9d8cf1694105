#include "sound_server/clock_choice.h"

namespace orlent::platform {

bool ClockChoice::wantsSink(const std::string& sink) const {
  if (renewing) return true;
  return next ? *next != sink : current != sink;
}

bool ClockChoice::opens(const std::string& sink) const { return renewing || current != sink; }

void ClockChoice::opening(const std::string& sink, Time now) {
  next = sink;
  nextOpened = now;
  renewing = false;
}

void ClockChoice::nextEnded() { next.reset(); }

void ClockChoice::currentEnded() { current.reset(); }

std::optional<std::string> ClockChoice::tookOver() {
  std::optional<std::string> previous = current;
  current = next;
  next.reset();
  renewing = false;
  return previous;
}

void ClockChoice::delivered(Time now) { lastData = now; }

void ClockChoice::reset() {
  current.reset();
  next.reset();
  renewing = false;
}

ClockChoice::Need ClockChoice::look(Time now) const {
  // No clock at all: the default sink's lookup failed (pipewire-pulse names
  // "@DEFAULT_SINK@" for a moment after the default sink goes, and may
  // report no change afterwards).
  if (!current && !next) return Need::defaultSink;
  const bool silent = lastData && now - *lastData > kPatience;
  if (silent && (!next || now - nextOpened > kPatience)) return Need::renewal;
  return Need::nothing;
}

}  // namespace orlent::platform
