#include "sound_server/sink_input_plan.h"

namespace orlent::platform {

bool SinkInputPlan::announced(uint32_t index) {
  Entry& entry = entries[index];
  if (entry.removed) return false;
  if (!entry.known || entry.leftOut) entry.pending = true;
  return true;
}

void SinkInputPlan::found(uint32_t index, uint32_t sink, bool leftOut) {
  Entry& entry = entries[index];
  entry.known = true;
  entry.pending = false;
  entry.leftOut = leftOut;
  entry.sink = sink;
}

void SinkInputPlan::notFound(uint32_t index) {
  auto found = entries.find(index);
  if (found == entries.end()) return;
  found->second.pending = false;
  if (!found->second.known && !found->second.streaming) entries.erase(found);
}

bool SinkInputPlan::removed(uint32_t index) {
  auto found = entries.find(index);
  if (found == entries.end()) return true;
  if (!found->second.streaming) {
    entries.erase(found);
    return true;
  }
  found->second.removed = true;
  found->second.pending = false;
  return false;
}

bool SinkInputPlan::monitorIsOutput() const {
  if (!outputSink) return false;
  for (const auto& [index, entry] : entries) {
    if (entry.known && entry.leftOut && !entry.removed && onOutputSink(entry)) return false;
  }
  return true;
}

bool SinkInputPlan::undecided() const {
  for (const auto& [index, entry] : entries) {
    if (entry.pending) return true;
  }
  return false;
}

bool SinkInputPlan::wantsStream(uint32_t index) const {
  auto found = entries.find(index);
  if (found == entries.end()) return false;
  const Entry& entry = found->second;
  if (!entry.known || entry.leftOut || entry.removed) return false;
  return !(onOutputSink(entry) && monitorIsOutput());
}

void SinkInputPlan::streamOpened(uint32_t index, Time now) {
  Entry& entry = entries[index];
  entry.streaming = true;
  entry.asked = now;
}

bool SinkInputPlan::streamEnded(uint32_t index, Time now) {
  auto found = entries.find(index);
  if (found == entries.end()) return false;
  Entry& entry = found->second;
  entry.streaming = false;
  if (entry.removed) {
    entries.erase(found);
    return false;
  }
  // A stream that ends as soon as it is opened is asked for again on a
  // later round, not at once and for ever.
  if (!wantsStream(index) || askedWithin(entry, now)) return false;
  entry.asked = now;
  return true;
}

std::vector<uint32_t> SinkInputPlan::dueForAsking(Time now) {
  std::vector<uint32_t> due;
  for (auto& [index, entry] : entries) {
    if (entry.streaming || !wantsStream(index) || askedWithin(entry, now)) continue;
    entry.asked = now;
    due.push_back(index);
  }
  return due;
}

std::vector<uint32_t> SinkInputPlan::streamsNotWanted() const {
  std::vector<uint32_t> handed;
  for (const auto& [index, entry] : entries) {
    if (entry.streaming && !entry.removed && !wantsStream(index)) handed.push_back(index);
  }
  return handed;
}

void SinkInputPlan::reset() {
  entries.clear();
  outputSink.reset();
}

}  // namespace orlent::platform
