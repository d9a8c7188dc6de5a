// "start": the prepared song moves from offline rendering onto the guitarist's audio device, with
// the guitar input routed into the chain and the mix to the monitor outputs; then a watchdog and a
// configuration-change observer keep an eye on the device until the song ends or the run fails.
#include "clock_stage.h"
#include "failure.h"
#include "request_failures.h"
#include "song_host.h"

#include "ravo/devices/audio_devices.h"
#include "ravo/devices/audio_route.h"
#include "ravo/devices/channel_map.h"
#include "ravo/numbers.h"

#include <cmath>

namespace ravo::song {

using namespace platform;

namespace {
constexpr const char* kLiveMessage = "Live song playback and guitar monitoring are active.";
constexpr const char* kStalledMessage = "Audio device stopped delivering frames.";
constexpr const char* kConfigurationChangedError = "Audio device configuration changed; take marked incomplete.";
constexpr const char* kConfigurationChangedMessage = "Audio device changed. Prepare the session before restarting.";

constexpr double kLargestDeviceId = 4'294'967'295.0;
constexpr float kDefaultMonitorLevel = 0.1f;
constexpr auto kWatchdogInterval = std::chrono::milliseconds(20);
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr uint32_t kInputStreamChannels = 2;

// The device number of a start request: integral, within the 32-bit id range.
std::optional<AudioObjectId> deviceNumber(const Json& request) {
  auto value = number(request, "device");
  if (!value || *value != std::round(*value) || *value < 0 || *value > kLargestDeviceId) return std::nullopt;
  return static_cast<AudioObjectId>(*value);
}

// The standard engine format at a device rate; nothing when no stream can have that shape.
std::optional<AudioFormat> standardFormat(double rate, size_t channels) {
  if (!std::isfinite(rate) || rate <= 0 || channels < 1 || channels > kMaxChannels) return std::nullopt;
  return AudioFormat{rate, static_cast<uint32_t>(channels)};
}

void connectOrFail(AudioEngine& engine, const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to,
                   const AudioFormat& format) {
  if (auto error = engine.connect(from, to, 0, 0, format)) throw Failure(*error);
}
}  // namespace

double SongHost::hardwareRate(const DeviceUnit& unit, AudioScope scope, uint32_t element) {
  AudioFormat format{0.0, 0};
  if (unit.streamFormat(scope, element, format) != kNoErr || !std::isfinite(format.sampleRate) ||
      format.sampleRate <= 0) {
    throw Failure(kFormatUnavailableMessage);
  }
  return format.sampleRate;
}

std::shared_ptr<AudioNode> SongHost::nodeOfStage(const std::shared_ptr<AudioUnit>& stage) const {
  for (const auto& node : nodes) {
    auto* unitNode = dynamic_cast<AudioUnitNode*>(node.get());
    if (unitNode != nullptr && unitNode->sharedUnit() == stage) return node;
  }
  return nullptr;
}

void SongHost::startHardware(const Json& request) {
  // 1–3: an explicit start on a device the fresh scan still lists.
  const Json* enabled = member(request, "enable_hardware_audio");
  const auto id = deviceNumber(request);
  if (enabled == nullptr || !enabled->is_boolean() || !enabled->get<bool>() || !id) throw Failure(kSelectDeviceMessage);
  const Json inventory = devices::devices(backend_.hardware());
  const Json* device = nullptr;
  for (const Json& record : inventory) {
    if (record.value("id", Json()) == Json(*id)) {
      device = &record;
      break;
    }
  }
  if (device == nullptr) throw Failure(kSelectDeviceMessage);

  // 4–5: the route, and a complete prepared graph.
  const devices::AudioRoute route = devices::makeAudioRoute(*device, request);
  std::shared_ptr<AudioUnit> finalStage;
  for (const auto& stage : stages) {
    auto* clock = dynamic_cast<ClockStage*>(stage.get());
    if (clock != nullptr && clock->role() == RV_ROLE_FINAL) finalStage = stage;
  }
  const auto inputStageNode = stages.empty() ? nullptr : nodeOfStage(stages.front());
  const auto finalStageNode = finalStage ? nodeOfStage(finalStage) : nullptr;
  if (!engine || !kernel || !inputStageNode || !finalStageNode || !drySource || !prepared) {
    throw Failure(kPrepareFirstMessage);
  }

  // 6: on hardware the input map picks the device channel; the engine always takes the guitar
  // from its own first channel.
  Json playback = request;
  playback["input_channel"] = 0;
  configure(playback);

  // 7: a graph leaves offline rendering once; a second start needs a new "prepare".
  if (!engine->isInManualRenderingMode()) throw Failure(kPrepareAgainMessage);
  engine->stop();
  engine->disableManualRenderingMode();

  // 8–10: the device under both units, its rates and the stream formats.
  DeviceUnit* inputUnit = engine->inputUnit();
  DeviceUnit* outputUnit = engine->outputUnit();
  if (inputUnit == nullptr || outputUnit == nullptr || inputUnit->setCurrentDevice(*id) != kNoErr ||
      outputUnit->setCurrentDevice(*id) != kNoErr) {
    throw Failure(kSelectionRefusedMessage);
  }
  const double inputRate = hardwareRate(*inputUnit, AudioScope::input, kInputElement);
  const double outputRate = hardwareRate(*outputUnit, AudioScope::output, kOutputElement);
  const auto inputFormat = standardFormat(inputRate, kInputStreamChannels);
  const auto outputFormat = standardFormat(outputRate, route.outputs.size());
  if (!inputFormat || !outputFormat) throw Failure(kFormatUnsupportedMessage);

  // 11: the live guitar takes the place of the recorded one; two mixers convert between the
  // device rates and the graph's 48 kHz.
  engine->disconnectNodeOutput(*drySource);
  engine->disconnectNodeInput(*inputStageNode);
  engine->disconnectNodeOutput(*finalStageNode);
  auto fromDevice = std::make_shared<MixerNode>();
  auto toDevice = std::make_shared<MixerNode>();
  for (const auto& mixer : {fromDevice, toDevice}) {
    engine->attach(mixer);
    nodes.push_back(mixer);
  }
  connectOrFail(*engine, engine->inputNode(), fromDevice, *inputFormat);
  connectOrFail(*engine, fromDevice, inputStageNode, kStereo48k);
  connectOrFail(*engine, finalStageNode, toDevice, kStereo48k);
  connectOrFail(*engine, toDevice, engine->outputNode(), *outputFormat);

  // 12: the channel maps, proved kept once the engine is prepared.
  devices::setAudioChannelMap(*inputUnit, AudioScope::output, kInputElement, route.inputMap);
  devices::setAudioChannelMap(*outputUnit, AudioScope::input, kOutputElement, route.outputMap);
  if (auto error = engine->prepare()) throw Failure(*error);
  devices::verifyAudioChannelMap(*inputUnit, AudioScope::output, kInputElement, route.inputMap);
  devices::verifyAudioChannelMap(*outputUnit, AudioScope::input, kOutputElement, route.outputMap);

  // 13–16
  routing = Json{
      {"device_uid", device->value("uid", "")},
      {"device_name", device->value("name", "")},
      {"input_channel", route.input},
      {"output_channels", route.outputs},
      {"input_sample_rate", inputRate},
      {"output_sample_rate", outputRate},
      {"engine_sample_rate", kSampleRate},
  };
  rv_start(kernel);
  rv_monitor(kernel, static_cast<float>(number(request, "monitor_level").value_or(kDefaultMonitorLevel)));
  const Json* record = member(request, "record");
  if (record != nullptr && record->is_boolean() && record->get<bool>()) beginRecording();

  // 17
  if (auto error = engine->start()) {
    rv_stop(kernel);
    captureError = *error;  // the take names why it holds nothing, not that its streams differ
    try {
      finishRecording();
    } catch (const std::exception&) {
      // The engine's own error is the one the guitarist needs.
    }
    throw Failure(*error);
  }

  // 18
  hardware = true;
  lastProgress = now_();
  lastElapsed = 0;
  message = kLiveMessage;
  if (!configurationObserver) {
    std::weak_ptr<int> alive = lifetime_;
    RunLoop* loop = &loop_;
    configurationObserver = engine->addConfigurationChangeObserver([alive, loop, this] {
      loop->post([alive, this] {
        if (alive.lock()) configurationChanged();
      });
    });
  }
  std::weak_ptr<int> alive = lifetime_;
  timer = loop_.addTimer(kWatchdogInterval, [alive, this] {
    if (alive.lock()) watchdogTick();
  });
}

void SongHost::configurationChanged() {
  if (!hardware) return;
  captureError = kConfigurationChangedError;
  try {
    stop();
  } catch (const std::exception&) {
    // The take already carries the error mark; the message below says what happened.
  }
  message = kConfigurationChangedMessage;
}

void SongHost::failRun(const std::string& text) {
  captureError = text;
  try {
    stop();
  } catch (const std::exception&) {
  }
  message = text;
}

void SongHost::watchdogTick() {
  if (!kernel) return;
  const int64_t elapsed = rv_elapsed(kernel);
  const auto now = now_();
  if (elapsed != lastElapsed) {
    lastElapsed = elapsed;
    lastProgress = now;
  }
  if (!engine || !engine->isRunning()) return failRun(kStalledMessage);
  if (now - lastProgress > kStallLimit) return failRun(kStalledMessage);
  try {
    drain();
  } catch (const std::exception& error) {
    return failRun(error.what());
  }
  if (captureError) return failRun(*captureError);
  if (rv_elapsed(kernel) >= playedLength()) {
    try {
      stop();  // the song's normal end; a take finishes complete
    } catch (const std::exception& error) {
      failRun(error.what());
    }
  }
}

}  // namespace ravo::song
