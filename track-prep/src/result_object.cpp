#include "result_object.h"

namespace ravo::trackprep {

Json resultObject(const ConversionResult& result) {
  Json object = Json::object();
  object["algorithm_latency_seconds"] = result.latencySeconds;
  object["frames"] = result.frames;
  // The program renders offline and never opens a sound device.
  object["hardware_audio_started"] = false;
  object["original_seconds"] = result.originalSeconds;
  object["peak"] = double(result.peak);
  object["sample_rate"] = kResultSampleRate;
  object["speed"] = result.speed;
  return object;
}

}  // namespace ravo::trackprep
