// StreamMixer: sums mono streams that arrive on their own schedules into one
// stream paced by a clock, for the sound-server back end.
//
// The clock counts the frames the machine has played. Each stream's samples
// lie on the output time line at the time they were played: a stream's first
// samples end where the clock stands when they come (never before the
// output point), and the rest follow one after another, so a stream that
// keeps delivering, however late or in whatever bursts, neither loses nor
// repeats samples nor drifts. A stream that falls silent for longer than
// `waitFrames` and then delivers again was either paused (a corked player:
// what comes is new sound, to lie where the clock stands) or late (what
// comes is what it owes, delivered in a burst faster than the clock runs,
// to follow its last samples). The mixer tells them apart by that pace over
// the next `waitFrames` / 2 of the clock, holding the output at the
// stream's place meanwhile.
//
// Output is released in lockstep, never past the clock: up to the point
// every live stream has reached. A stream that has fallen more than
// `waitFrames` behind the clock stops holding the output back (a bounded
// wait); what it delivers later for a time already released is dropped, and
// that time holds silence from it. A stream that fell that far behind while
// it kept delivering (it delivers a little less than the clock counts) goes
// on from the output point: one gap, not the rest of the recording lost. An
// ended stream holds nothing back, and its buffered samples are still mixed.
//
// The clock may carry samples of its own (the default sink's monitor, when
// it is the output): they lie exactly at the frames the clock counts, in the
// monitor track. Hand-overs keep the time line: a stream given a cut point
// ends there (what it delivers for later frames is dropped), and the
// monitor track can be cut at a frame and the output held at one while it
// is not known whether the monitor may be heard from there on.
//
// Not thread-safe: one owner calls everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orlent::platform {

class StreamMixer {
 public:
  explicit StreamMixer(size_t waitFrames);

  // A new stream; it holds nothing back until its first samples.
  int addStream();
  // `count` samples of the stream, played just now or, after a stall, late;
  // null `samples` is silence (a hole).
  void push(int stream, const float* samples, size_t count);
  // No more samples come from the stream; it goes once its last is mixed.
  void end(int stream);
  // The clock has run `frames` further. With `samples`, the last `count`
  // (at most `frames`) of those frames carried them: they go to the monitor
  // track, at those frames (the frames before them, when the clock jumped,
  // are silence there).
  void advanceClock(size_t frames, const float* samples = nullptr, size_t count = 0);
  // The monitor track ends at `frame`: what it holds for that frame and
  // after is dropped; the next samples the clock carries start it anew.
  void cutMonitorAt(uint64_t frame);
  // Nothing at or past `frame` is released until release(): whether the
  // monitor may be heard from there on is not known yet.
  void holdAt(uint64_t frame);
  void release();
  // The stream ends at `frame`: what lies there and after is dropped, and it
  // goes once it has delivered up to there or the output has passed it.
  void endAt(int stream, uint64_t frame);
  // Whether the stream is still mixed (not ended and mixed out).
  bool live(int stream) const { return streams.count(stream) != 0; }

  // Appends the samples ready now to `out` and moves the output point past them.
  void take(std::vector<float>& out);
  // Appends everything up to the clock or the last sample buffered, whichever
  // is later, as at the end; samples more than `waitFrames` ahead of the
  // clock are dropped.
  void flush(std::vector<float>& out);

  // Whether every live stream has delivered up to the clock, or fallen so
  // far behind that it holds nothing back: what the output waits for.
  bool caughtUp() const;

  size_t streamCount() const { return streams.size(); }
  uint64_t written() const { return output; }
  uint64_t clockFrames() const { return clock; }

 private:
  struct Stream {
    bool started = false;
    bool ended = false;
    // Delivering again after a silence, not yet known whether paused or late.
    bool deciding = false;
    uint64_t resumeClock = 0;  // the clock when it delivered again
    uint64_t resumeStart = 0;  // where its samples lie if it was paused
    std::vector<float> undecided;  // what it delivered since
    uint64_t start = 0;       // output frame of the first sample not yet mixed
    uint64_t clockAtPush = 0;  // the clock when it last delivered
    std::vector<float> samples;
    bool cut = false;          // ends at `cutFrame`
    uint64_t cutFrame = 0;
    size_t head = 0;  // samples before it are mixed; dropped when they are many
    size_t buffered() const { return samples.size() - head; }
    uint64_t end() const { return start + buffered(); }
    void consume(size_t count);
  };

  void mixUpTo(uint64_t point, std::vector<float>& out);
  // Places what a deciding stream delivered, once the clock has run far
  // enough to tell (or now, when `now`).
  void decide(Stream& stream, bool now);
  // Appends samples (null: silence) to the stream's buffer.
  static void append(Stream& stream, const float* samples, size_t count);
  // Drops what a stream with a cut point holds past it, and ends it once it
  // has reached the point or the output has.
  void applyCut(Stream& stream) const;

  // The monitor track's id in `streams`; addStream never gives it.
  static constexpr int kMonitor = 0;

  size_t waitFrames;
  std::map<int, Stream> streams;
  int nextId = 1;
  bool held = false;  // nothing at or past `heldAt` is released
  uint64_t heldAt = 0;
  uint64_t clock = 0;   // frames the clock has run
  uint64_t output = 0;  // frames released so far
};

}  // namespace orlent::platform
