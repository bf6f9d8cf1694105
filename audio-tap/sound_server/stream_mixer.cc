#include "sound_server/stream_mixer.h"

#include <algorithm>

namespace orlent::platform {

StreamMixer::StreamMixer(size_t waitFrames) : waitFrames(waitFrames) {}

void StreamMixer::Stream::consume(size_t count) {
  head += count;
  start += count;
  // Moving the rest to the front once it is at most half keeps the cost of a
  // sample constant and the storage bounded by what is buffered.
  if (head >= samples.size() / 2) {
    samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(head));
    head = 0;
  }
}

int StreamMixer::addStream() {
  int id = nextId++;
  streams[id];
  return id;
}

void StreamMixer::append(Stream& stream, const float* samples, size_t count) {
  if (samples == nullptr) stream.samples.resize(stream.samples.size() + count, 0.0f);
  else stream.samples.insert(stream.samples.end(), samples, samples + count);
}

void StreamMixer::push(int id, const float* samples, size_t count) {
  auto found = streams.find(id);
  if (found == streams.end() || count == 0) return;
  Stream& stream = found->second;
  if (stream.ended) return;
  // Samples that end now began `count` frames before the clock.
  const uint64_t endingNow = std::max(output, clock > count ? clock - count : 0);
  if (stream.deciding) {
    if (samples == nullptr) stream.undecided.resize(stream.undecided.size() + count, 0.0f);
    else stream.undecided.insert(stream.undecided.end(), samples, samples + count);
  } else if (!stream.started) {
    stream.start = endingNow;
    append(stream, samples, count);
  } else if (clock - stream.clockAtPush > count + waitFrames && stream.end() < endingNow) {
    // Silent for longer than the wait: paused or late, as the pace of what
    // follows will tell.
    stream.deciding = true;
    stream.resumeClock = clock;
    stream.resumeStart = endingNow;
    if (samples == nullptr) stream.undecided.assign(count, 0.0f);
    else stream.undecided.assign(samples, samples + count);
  } else {
    append(stream, samples, count);
  }
  stream.started = true;
  stream.clockAtPush = clock;
  applyCut(stream);
}

void StreamMixer::decide(Stream& stream, bool now) {
  if (!stream.deciding || (!now && clock - stream.resumeClock < waitFrames / 2)) return;
  // Late: it delivered what it owes for its silence on top of the clock's
  // run since. Paused: about the clock's run since, besides its first samples.
  const uint64_t paced = (clock - stream.resumeClock) + (stream.resumeClock - stream.resumeStart);
  const bool late = stream.undecided.size() > paced + waitFrames / 2;
  if (!late) {
    if (stream.buffered() == 0) stream.start = std::max(output, stream.resumeStart);
    else if (stream.end() < stream.resumeStart) stream.samples.resize(stream.samples.size() + size_t(stream.resumeStart - stream.end()), 0.0f);
  }
  append(stream, stream.undecided.data(), stream.undecided.size());
  stream.undecided = std::vector<float>();
  stream.deciding = false;
  applyCut(stream);
}

void StreamMixer::end(int id) {
  auto found = streams.find(id);
  if (found == streams.end()) return;
  decide(found->second, true);
  found->second.ended = true;
  if (found->second.end() <= output) streams.erase(found);
}

void StreamMixer::advanceClock(size_t frames, const float* samples, size_t count) {
  if (count > frames) {
    // A clock that counts less than it carried (brought back to the wall
    // clock): its last samples lie at the frames it counts.
    if (samples != nullptr) samples += count - frames;
    count = frames;
  }
  if (samples != nullptr && count > 0) {
    const uint64_t from = std::max(output, clock + frames - count);
    const size_t skipped = size_t(from - (clock + frames - count));  // already written
    auto found = streams.find(kMonitor);
    if (found != streams.end() && found->second.ended) {
      // Cut, but not yet mixed out: what it holds is mixed, and the new
      // samples are mixed with it where they lie.
      found->second.ended = false;
      found->second.cut = false;
    }
    Stream& monitor = streams[kMonitor];
    if (!monitor.started || monitor.buffered() == 0) {
      monitor.start = std::max(from, monitor.end());
      monitor.samples.clear();
      monitor.head = 0;
    }
    monitor.started = true;
    if (monitor.end() < from) monitor.samples.resize(monitor.samples.size() + size_t(from - monitor.end()), 0.0f);
    // Frames it holds already (none while the clock only moves on) are not
    // counted twice.
    const size_t overlap = size_t(std::min<uint64_t>(monitor.end() - std::min(monitor.end(), from), count - skipped));
    if (count > skipped + overlap) {
      monitor.samples.insert(monitor.samples.end(), samples + skipped + overlap, samples + count);
    }
    monitor.clockAtPush = clock + frames;
  }
  clock += frames;
}

void StreamMixer::cutMonitorAt(uint64_t frame) { endAt(kMonitor, frame); }

void StreamMixer::holdAt(uint64_t frame) {
  held = true;
  heldAt = frame;
}

void StreamMixer::release() { held = false; }

void StreamMixer::endAt(int id, uint64_t frame) {
  auto found = streams.find(id);
  if (found == streams.end()) return;
  Stream& stream = found->second;
  decide(stream, true);
  stream.cut = true;
  stream.cutFrame = frame;
  applyCut(stream);
  if (stream.ended && stream.end() <= output) streams.erase(found);
}

void StreamMixer::applyCut(Stream& stream) const {
  if (!stream.cut) return;
  if (stream.end() > stream.cutFrame) {
    const uint64_t keep = stream.cutFrame > stream.start ? stream.cutFrame - stream.start : 0;
    stream.samples.resize(stream.head + size_t(std::min<uint64_t>(keep, stream.buffered())));
  }
  if (stream.end() >= stream.cutFrame || output >= stream.cutFrame) stream.ended = true;
}

void StreamMixer::take(std::vector<float>& out) {
  uint64_t point = clock;
  if (held) point = std::min(point, std::max(output, heldAt));
  for (auto& [id, stream] : streams) {
    decide(stream, false);
    applyCut(stream);
    // The monitor track lies at the clock's own frames: it never lags.
    if (id == kMonitor) continue;
    // Until that is known, the output waits where its samples lie if it was paused.
    if (stream.deciding) point = std::min(point, std::max(output, stream.resumeStart));
    // Past the wait a stream holds nothing back.
    else if (stream.started && !stream.ended && stream.end() + waitFrames >= clock) point = std::min(point, stream.end());
  }
  if (point > output) mixUpTo(point, out);
}

bool StreamMixer::caughtUp() const {
  for (const auto& [id, stream] : streams) {
    if (!stream.started || stream.ended || id == kMonitor) continue;
    if (stream.deciding || (stream.end() < clock && stream.end() + waitFrames >= clock)) return false;
  }
  return true;
}

void StreamMixer::flush(std::vector<float>& out) {
  for (auto& [id, stream] : streams) decide(stream, true);
  uint64_t point = std::max(output, clock);
  // A stream far ahead of the clock (a player the server runs faster than
  // real time) has no time on the recording's time line.
  for (const auto& [id, stream] : streams) point = std::max(point, std::min(stream.end(), clock + waitFrames));
  if (point > output) mixUpTo(point, out);
}

void StreamMixer::mixUpTo(uint64_t point, std::vector<float>& out) {
  const size_t base = out.size();
  out.resize(base + size_t(point - output), 0.0f);
  float* mix = out.data() + base;
  for (auto it = streams.begin(); it != streams.end();) {
    Stream& stream = it->second;
    // Samples before the output point came too late: that time is written.
    if (stream.start < output) {
      stream.consume(size_t(std::min<uint64_t>(output - stream.start, stream.buffered())));
      // Still behind while it keeps delivering, it would lose everything
      // from now on as well: what it delivers next is heard now. (One that
      // is silent keeps its place, for its late burst or its resume.)
      if (stream.start < output && !stream.deciding && clock - stream.clockAtPush <= waitFrames) {
        stream.start = output;
      }
    }
    if (stream.start >= output && stream.start < point) {
      const size_t count = size_t(std::min<uint64_t>(point - stream.start, stream.buffered()));
      const float* from = stream.samples.data() + stream.head;
      float* to = mix + (stream.start - output);
      for (size_t i = 0; i < count; ++i) to[i] += from[i];
      stream.consume(count);
    }
    if (stream.cut && point >= stream.cutFrame) stream.ended = true;
    if (stream.ended && stream.buffered() == 0) it = streams.erase(it);
    else ++it;
  }
  output = point;
}

}  // namespace orlent::platform
