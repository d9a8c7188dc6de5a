#include "song_host.h"

namespace ravo::song {

SongHost::SongHost(std::string rootFolder, RunLoop& loop) : loop_(loop), root(std::move(rootFolder)) {}

Json SongHost::state() const {
  return Json{
      {"prepared", prepared},
      {"running", false},
      {"hardware_audio_started", hardware},
      {"recording", takeID.has_value()},
      {"position_frame", -1},
      {"elapsed_frame", 0},
      {"sample_rate", kSampleRate},
      {"message", message},
      {"take", lastTake ? *lastTake : Json(nullptr)},
      {"routing", routing},
      {"output_peak_limited_frames", 0},
      {"recording_overflow", false},
  };
}

void SongHost::stop() {
  if (timer) loop_.invalidateTimer(*timer);
  timer.reset();
  hardware = false;
  message = kStoppedMessage;
}

void SongHost::teardown() {
  if (timer) loop_.invalidateTimer(*timer);
  timer.reset();
  takeID.reset();
  lastTake.reset();
  prepared = false;
  hardware = false;
  routing = Json::object();
}

}  // namespace ravo::song
