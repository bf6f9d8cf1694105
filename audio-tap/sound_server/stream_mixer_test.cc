// The mixer of the sound-server back end: release in lockstep up to the
// clock, a bounded wait, streams that start late, end, pause, fall behind or
// deliver in late bursts.
#include "sound_server/stream_mixer.h"

#include <vector>

#include <gtest/gtest.h>

namespace orlent::platform {
namespace {

std::vector<float> taken(StreamMixer& mixer) {
  std::vector<float> out;
  mixer.take(out);
  return out;
}

std::vector<float> ramp(float first, size_t count) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = first + float(i);
  return samples;
}

void push(StreamMixer& mixer, int stream, const std::vector<float>& samples) {
  mixer.push(stream, samples.data(), samples.size());
}

TEST(StreamMixer, ClockAlonePacesSilence) {
  StreamMixer mixer(4);
  EXPECT_EQ(std::vector<float>{}, taken(mixer));
  mixer.advanceClock(3);
  EXPECT_EQ(std::vector<float>(3, 0.0f), taken(mixer));
  mixer.advanceClock(2);
  EXPECT_EQ(std::vector<float>(2, 0.0f), taken(mixer));
  EXPECT_EQ(5u, mixer.written());
}

TEST(StreamMixer, WaitsForALiveStreamWithinTheBoundAndNeverPassesTheClock) {
  StreamMixer mixer(4);
  int a = mixer.addStream();
  mixer.advanceClock(2);
  push(mixer, a, ramp(1, 2));  // played over the clock's two frames
  mixer.advanceClock(3);       // 3 ahead of the stream: within the wait
  EXPECT_EQ((std::vector<float>{1, 2}), taken(mixer));
  push(mixer, a, ramp(3, 4));  // one sample ahead of the clock: it waits for the clock
  EXPECT_EQ((std::vector<float>{3, 4, 5}), taken(mixer));
  mixer.advanceClock(1);
  EXPECT_EQ((std::vector<float>{6}), taken(mixer));
}

TEST(StreamMixer, StreamsLieWhereTheClockStoodWhenTheyCame) {
  StreamMixer mixer(100);
  int a = mixer.addStream();
  mixer.advanceClock(3);
  push(mixer, a, ramp(1, 3));
  EXPECT_EQ((std::vector<float>{1, 2, 3}), taken(mixer));
  int b = mixer.addStream();  // no samples yet: it holds nothing back
  mixer.advanceClock(2);
  push(mixer, a, ramp(4, 2));
  EXPECT_EQ((std::vector<float>{4, 5}), taken(mixer));
  mixer.advanceClock(3);
  push(mixer, b, {10, 20, 30});  // played while the clock ran these 3 frames
  push(mixer, a, ramp(6, 3));
  EXPECT_EQ((std::vector<float>{16, 27, 38}), taken(mixer));
}

TEST(StreamMixer, AnEndedStreamIsMixedToItsLastSampleAndTheOtherGoesOn) {
  StreamMixer mixer(100);
  int a = mixer.addStream();
  int b = mixer.addStream();
  mixer.advanceClock(4);
  push(mixer, a, {1, 1, 1, 1});
  push(mixer, b, {10, 20, 30, 40, 50, 60});  // two ahead of the clock
  EXPECT_EQ((std::vector<float>{11, 21, 31, 41}), taken(mixer));
  mixer.end(b);  // two samples of it are still buffered
  EXPECT_EQ(2u, mixer.streamCount());
  mixer.advanceClock(4);
  push(mixer, a, {1, 1, 1, 1});
  EXPECT_EQ((std::vector<float>{51, 61, 1, 1}), taken(mixer));
  EXPECT_EQ(1u, mixer.streamCount());
}

TEST(StreamMixer, AStreamFarBehindStopsHoldingBackAndWhatItSendsLateIsDropped) {
  StreamMixer mixer(4);
  int a = mixer.addStream();
  int quiet = mixer.addStream();
  mixer.advanceClock(1);
  push(mixer, quiet, {5});
  push(mixer, a, {1});
  EXPECT_EQ((std::vector<float>{6}), taken(mixer));
  // The quiet stream delivers nothing more; within the wait it holds a back.
  mixer.advanceClock(4);
  push(mixer, a, std::vector<float>(4, 1.0f));
  EXPECT_EQ(std::vector<float>{}, taken(mixer));
  // Past the wait the output goes on without it, up to the clock.
  mixer.advanceClock(2);
  push(mixer, a, std::vector<float>(2, 1.0f));
  EXPECT_EQ(std::vector<float>(6, 1.0f), taken(mixer));
  EXPECT_EQ(7u, mixer.written());
  // Its late burst covers frames 1 to 8: those before 7 are written already,
  // the last two go where they were played.
  mixer.advanceClock(2);
  push(mixer, quiet, std::vector<float>(8, 5.0f));
  push(mixer, a, std::vector<float>(2, 1.0f));
  EXPECT_EQ(std::vector<float>(2, 6.0f), taken(mixer));
  EXPECT_EQ(9u, mixer.written());
}

// Two players, 100 ms a tick at 48 kHz; one stalls 20 ticks, then delivers
// the 21 ticks it owes at once (as pipewire-pulse does with a late burst).
// The output keeps the clock's length, and every sample of the late stream
// that is written lies at the time it was played.
TEST(StreamMixer, ALateBurstLiesAtItsTimeAndTheOutputKeepsTheClock) {
  const size_t tick = 4800;
  StreamMixer mixer(24000);
  int steady = mixer.addStream();
  int late = mixer.addStream();
  std::vector<float> out, owed;
  for (size_t t = 0; t < 100; ++t) {
    mixer.advanceClock(tick);
    push(mixer, steady, std::vector<float>(tick, 0.0f));
    // The late stream's samples name their frame: 1 + the frame it was played at.
    std::vector<float> samples = ramp(float(1 + t * tick), tick);
    owed.insert(owed.end(), samples.begin(), samples.end());
    if (t < 30 || t >= 50) {
      push(mixer, late, owed);
      owed.clear();
    }
    mixer.take(out);
    EXPECT_LE(mixer.written(), mixer.clockFrames()) << "tick " << t;
    EXPECT_GE(mixer.written() + 24000 + tick, mixer.clockFrames()) << "tick " << t;
  }
  mixer.flush(out);
  EXPECT_EQ(100 * tick, out.size());
  size_t heard = 0, silent = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0.0f) {
      ++silent;
      continue;
    }
    ++heard;
    ASSERT_EQ(float(1 + i), out[i]) << "frame " << i << " is not where it was played";
  }
  // Silent: at most the 20 stalled ticks, which came after the output had
  // waited half a second for them and gone on.
  EXPECT_LE(silent, 20 * tick);
  EXPECT_GE(heard, 80 * tick);
}

// A stream that delivers every tick but a little less than the clock counts
// (a clock that counted a moment twice when it changed sinks, or a player on
// a device of another pace) falls behind a little more each tick. Past the
// wait the output goes on without it: what it delivered for time already
// written is dropped, once, and what it delivers then is heard now, not
// dropped as well for the rest of the recording.
TEST(StreamMixer, AStreamThatFallsBehindWhileDeliveringIsHeardAgainAfterOneGap) {
  const size_t tick = 480, wait = 2400;
  StreamMixer mixer(wait);
  int a = mixer.addStream();
  std::vector<float> out;
  for (size_t t = 0; t < 400; ++t) {
    mixer.advanceClock(tick + 20);
    push(mixer, a, std::vector<float>(tick, 1.0f));
    mixer.take(out);
  }
  mixer.flush(out);
  // 20 frames a tick: it passes the wait every 120 ticks or so. The silence
  // is what the clock counted beyond the stream (8000 frames) and, at each
  // of the three gaps, the little it delivered for time already written
  // (two fragments here); the stream is heard up to its lag at the end.
  size_t silent = 0, lastHeard = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0.0f) ++silent;
    else lastHeard = i;
  }
  EXPECT_EQ(400 * (tick + 20), out.size());
  EXPECT_LE(silent, 400 * 20 + 3 * wait / 2) << "the stream was lost for good";
  EXPECT_LE(out.size() - lastHeard, wait + tick);
}

TEST(StreamMixer, PlayersAlreadyPlayingOverlapAsTheyPlayed) {
  StreamMixer mixer(10);
  int a = mixer.addStream();
  int b = mixer.addStream();
  int c = mixer.addStream();
  // Each one's first fragment comes at another moment of the same clock
  // period, one of them twice as long.
  mixer.advanceClock(4);
  push(mixer, a, {1, 1, 1, 1});
  push(mixer, b, {10, 10, 10, 10});
  mixer.advanceClock(4);
  push(mixer, c, std::vector<float>(8, 100.0f));
  push(mixer, a, {1, 1, 1, 1});
  push(mixer, b, {10, 10, 10, 10});
  EXPECT_EQ(std::vector<float>(8, 111.0f), taken(mixer));
}

TEST(StreamMixer, APausedStreamResumesAtTheClock) {
  StreamMixer mixer(4);
  int a = mixer.addStream();
  mixer.advanceClock(2);
  push(mixer, a, {1, 1});
  // Paused for 10 frames: it delivers nothing, and the output goes on.
  mixer.advanceClock(10);
  EXPECT_EQ((std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), taken(mixer));
  // Resumed: the output waits half the wait to learn its pace.
  mixer.advanceClock(2);
  push(mixer, a, {2, 2});
  EXPECT_EQ(std::vector<float>{}, taken(mixer));
  // At the clock's pace: it was paused, and what it plays now is heard now.
  mixer.advanceClock(2);
  push(mixer, a, {3, 3});
  EXPECT_EQ((std::vector<float>{2, 2, 3, 3}), taken(mixer));
}

// The late burst of ALateBurstLiesAtItsTime, but in fragments, as a server
// delivers it: faster than the clock runs, so it is what the stream owes.
TEST(StreamMixer, ALateBurstInFragmentsIsToldFromAResume) {
  StreamMixer mixer(4);
  int a = mixer.addStream();
  mixer.advanceClock(2);
  push(mixer, a, {10, 11});  // a sample's value is 10 + the frame it was played at
  mixer.advanceClock(10);
  EXPECT_EQ(12u, taken(mixer).size());
  for (float frame = 2; frame < 12; frame += 2) push(mixer, a, {10 + frame, 11 + frame});
  mixer.advanceClock(2);
  push(mixer, a, {22, 23});
  // Frames 2 to 11 are written already; 12 and 13 lie at their time.
  EXPECT_EQ((std::vector<float>{22, 23}), taken(mixer));
}

TEST(StreamMixer, HolesAreSilence) {
  StreamMixer mixer(10);
  int a = mixer.addStream();
  mixer.advanceClock(3);
  mixer.push(a, nullptr, 3);
  mixer.advanceClock(2);
  push(mixer, a, {2, 2});
  EXPECT_EQ((std::vector<float>{0, 0, 0, 2, 2}), taken(mixer));
}

TEST(StreamMixer, FlushReleasesEverythingBufferedAndTheClocksRun) {
  StreamMixer mixer(100);
  int a = mixer.addStream();
  int b = mixer.addStream();
  mixer.advanceClock(2);
  push(mixer, a, std::vector<float>(5, 1.0f));  // three samples ahead of the clock
  push(mixer, b, {2, 2});
  EXPECT_EQ((std::vector<float>{3, 3}), taken(mixer));
  std::vector<float> out;
  mixer.flush(out);
  EXPECT_EQ((std::vector<float>{1, 1, 1}), out);
  // The clock ran further than the streams: its time is written as silence.
  mixer.advanceClock(9);
  out.clear();
  mixer.flush(out);
  EXPECT_EQ(std::vector<float>(6, 0.0f), out);
  out.clear();
  mixer.flush(out);
  EXPECT_EQ(std::vector<float>{}, out);
}

TEST(StreamMixer, CaughtUpWhenEveryLiveStreamHasReachedTheClockOrFallenPastTheWait) {
  StreamMixer mixer(4);
  EXPECT_TRUE(mixer.caughtUp());
  const int lagging = mixer.addStream();
  const int ending = mixer.addStream();
  mixer.advanceClock(2);
  EXPECT_TRUE(mixer.caughtUp()) << "streams that have not started hold nothing back";
  push(mixer, lagging, ramp(1, 2));
  push(mixer, ending, ramp(1, 2));
  mixer.advanceClock(3);
  EXPECT_FALSE(mixer.caughtUp());
  push(mixer, lagging, ramp(3, 3));
  EXPECT_FALSE(mixer.caughtUp()) << "one stream still owes three frames";
  mixer.end(ending);
  EXPECT_TRUE(mixer.caughtUp());
  mixer.advanceClock(5);
  EXPECT_TRUE(mixer.caughtUp()) << "five frames behind is past the wait";
}

TEST(StreamMixer, FlushDropsWhatLiesFarAheadOfTheClock) {
  StreamMixer mixer(2);
  int a = mixer.addStream();
  mixer.advanceClock(1);
  push(mixer, a, ramp(1, 10));  // a player the server ran faster than real time
  std::vector<float> out;
  mixer.flush(out);
  EXPECT_EQ((std::vector<float>{1, 2, 3}), out);
}

// The clock's own samples (the default sink's monitor as the output) lie
// exactly at the frames it counts, and mix with the streams there.
TEST(StreamMixerMonitor, TheClocksSamplesLieAtItsFrames) {
  StreamMixer mixer(100);
  const std::vector<float> first = {1, 2, 3};
  mixer.advanceClock(3, first.data(), first.size());
  EXPECT_EQ((std::vector<float>{1, 2, 3}), taken(mixer));
  int a = mixer.addStream();
  const std::vector<float> second = {4, 5};
  mixer.advanceClock(2, second.data(), second.size());
  push(mixer, a, {10, 10});
  EXPECT_EQ((std::vector<float>{14, 15}), taken(mixer));
  // A clock that jumps (a new clock brought to the wall clock): its samples
  // are the last frames of the jump, silence before them.
  const std::vector<float> jump = {7, 8};
  mixer.advanceClock(5, jump.data(), jump.size());
  push(mixer, a, {10, 10, 10, 10, 10});
  EXPECT_EQ((std::vector<float>{10, 10, 10, 17, 18}), taken(mixer));
  EXPECT_TRUE(mixer.caughtUp());
}

TEST(StreamMixerMonitor, ItNeverHoldsTheOutputBack) {
  StreamMixer mixer(2);
  const std::vector<float> samples = {1, 1};
  mixer.advanceClock(2, samples.data(), samples.size());
  EXPECT_EQ((std::vector<float>{1, 1}), taken(mixer));
  mixer.advanceClock(3);  // no samples for these frames: silence
  EXPECT_EQ((std::vector<float>{0, 0, 0}), taken(mixer));
  EXPECT_TRUE(mixer.caughtUp());
}

// Hand-overs: the monitor is cut where an excluded player began, at a frame
// the output was held at until that was known; it starts anew at the next
// samples the clock carries.
TEST(StreamMixerMonitor, CutAtAHeldFrameAndStartedAgain) {
  StreamMixer mixer(100);
  const std::vector<float> ones(4, 1.0f);
  mixer.advanceClock(4, ones.data(), ones.size());
  mixer.holdAt(2);
  EXPECT_EQ((std::vector<float>{1, 1}), taken(mixer));
  mixer.advanceClock(2, ones.data(), 2);
  EXPECT_EQ(std::vector<float>{}, taken(mixer)) << "held";
  mixer.cutMonitorAt(2);
  mixer.release();
  EXPECT_EQ((std::vector<float>{0, 0, 0, 0}), taken(mixer));
  const std::vector<float> fives = {5, 5};
  mixer.advanceClock(2, fives.data(), fives.size());
  EXPECT_EQ((std::vector<float>{5, 5}), taken(mixer));
}

TEST(StreamMixerMonitor, HeldWhileUndecidedThenReleased) {
  StreamMixer mixer(100);
  const std::vector<float> samples = {1, 2, 3, 4, 5, 6};
  mixer.holdAt(0);
  mixer.advanceClock(3, samples.data(), 3);
  EXPECT_EQ(std::vector<float>{}, taken(mixer));
  mixer.advanceClock(3, samples.data() + 3, 3);
  mixer.release();
  EXPECT_EQ(samples, taken(mixer));
}

// A player's stream handed over to the monitor ends at the hand-over frame:
// what it delivered before is mixed, what lies after is not, and it goes.
TEST(StreamMixer, AStreamEndsAtItsCutPoint) {
  StreamMixer mixer(100);
  int a = mixer.addStream();
  mixer.advanceClock(4);
  push(mixer, a, {1, 1, 1, 1});
  EXPECT_EQ((std::vector<float>(4, 1.0f)), taken(mixer));
  mixer.advanceClock(4);
  mixer.endAt(a, 6);  // it lags: two frames owed before the cut
  EXPECT_TRUE(mixer.live(a));
  EXPECT_FALSE(mixer.caughtUp());
  push(mixer, a, {2, 2, 2, 2});  // frames 4-7, of which 6 and 7 are cut
  EXPECT_EQ((std::vector<float>{2, 2, 0, 0}), taken(mixer));
  EXPECT_FALSE(mixer.live(a));
  // One that never reaches its cut point goes once the output has passed it.
  int b = mixer.addStream();
  mixer.advanceClock(2);
  push(mixer, b, {3});
  mixer.endAt(b, 11);
  mixer.advanceClock(200);
  taken(mixer);
  EXPECT_FALSE(mixer.live(b));
}

}  // namespace
}  // namespace orlent::platform
