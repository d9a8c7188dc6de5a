// configure: what to play (range, bounded loop, count-in) and which channel carries the guitar.
#include "failure.h"
#include "playback_limits.h"
#include "request_failures.h"
#include "song_host.h"

#include "ravo/numbers.h"

#include <cmath>

namespace ravo::song {

namespace {

// Checks the playback fields of a request against the prepared song, stores them in the host and
// hands them to the kernel in one call. The range, loop and count-in are stored before the last
// check, because playedLength works from those members and the total length has to be known before
// it can be refused. Rendering and take recording use the same length to decide where a run ends.
constexpr double kDefaultBpm = 90;
constexpr double kFramesPerMinute = 2'880'000;

// An optional integer field: absent gives the default, anything but an integer value nothing.
std::optional<int64_t> integerOr(const Json& object, const char* key, int64_t fallback) {
  const Json* value = member(object, key);
  return value ? integerValue(value) : std::optional<int64_t>(fallback);
}
}  // namespace

void SongHost::configure(const Json& request) {
  if (!kernel || !prepared) throw Failure(kPrepareFirstMessage);

  auto start = integerOr(request, "start_frame", 0);
  auto end = integerOr(request, "end_frame", sampleFrames);
  if (!start || !end || *start < 0 || *start >= sampleFrames || *end <= *start || *end > sampleFrames) {
    throw Failure(kRangeMessage);
  }
  startFrame = *start;
  endFrame = *end;
  loopStart = 0;
  loopEnd = 0;
  repeats = 1;

  // A loop that is absent or not an object leaves the zeros set above, which playedLength takes as
  // "no loop". The loop is checked against the whole song, not against the requested range.
  const Json* loop = member(request, "loop");
  if (loop && loop->is_object()) {
    auto from = integerValue(*loop, "start");
    auto to = integerValue(*loop, "end");
    auto passes = integerValue(*loop, "repeats");
    if (!from || !to || !passes || *from < 0 || *to <= *from || *to > sampleFrames || *to - *from < kMinimumLoopFrames ||
        *passes < 1 || *passes > kMaximumRepeats) {
      throw Failure(kLoopMessage);
    }
    loopStart = *from;
    loopEnd = *to;
    repeats = *passes;
  }

  const Json* beatsValue = member(request, "count_in_beats");
  std::optional<double> beats = beatsValue ? number(beatsValue) : std::optional<double>(0);
  const double bpm = number(plan, "bpm").value_or(kDefaultBpm);
  if (!beats || (*beats != 0 && *beats != 4 && *beats != 8) || bpm < 15 || bpm > 300) throw Failure(kCountInMessage);
  // At 90 bpm a beat is 2,880,000 / 90 = 32,000 frames, so a count-in of 4 beats lasts 128,000
  // frames.
  const auto beatFrames = static_cast<int64_t>(std::round(kFramesPerMinute / bpm));
  countIn = beatFrames * static_cast<int64_t>(*beats);

  // Present but not an integer counts as the first channel.
  const int64_t channel = integerValue(request, "input_channel").value_or(0);
  if (channel != 0 && channel != 1) throw Failure(kInputChannelMessage);

  if (playedLength() > kMaxSongFrames) throw Failure(kTooLongMessage);

  rv_configure(kernel, startFrame, endFrame, loopStart, loopEnd, static_cast<int32_t>(repeats), countIn, beatFrames,
               static_cast<int32_t>(channel));
}

// A loop replaces the range instead of adding to it: with a count-in of 128,000, a loop from
// 48,000 to 96,000 played 3 times gives 128,000 + 144,000 = 272,000 frames.
int64_t SongHost::playedLength() const {
  return countIn + (loopStart < loopEnd ? (loopEnd - loopStart) * repeats : endFrame - startFrame);
}

}  // namespace ravo::song
