// Plays an input through the plug-in in the offline graph, faster than real time.
#include "audio_output.h"
#include "host_failure.h"
#include "render_input.h"
#include "tone_host.h"

#include "ravo/identifier.h"

#include <algorithm>

namespace ravo::tone {

namespace {
constexpr const char* kRendererUnavailableMessage = "Offline renderer is unavailable.";
constexpr const char* kNoOutputFramesMessage = "No output frames.";
constexpr const char* kRenderStalledMessage = "Offline render stalled.";
constexpr const char* kRenderFailedMessage = "Offline rendering failed.";
// Render calls the engine may refuse for now before the render gives up; retried without sleeping.
constexpr int kStallsAllowed = 100;

// Every render leaves the player and the engine stopped, however it ends.
class StopAfterRender {
public:
  StopAfterRender(platform::AudioEngine& engine, platform::PlayerNode& player) : engine_(engine), player_(player) {}
  ~StopAfterRender() {
    player_.stop();
    engine_.stop();
  }
  StopAfterRender(const StopAfterRender&) = delete;
  StopAfterRender& operator=(const StopAfterRender&) = delete;

private:
  platform::AudioEngine& engine_;
  platform::PlayerNode& player_;
};
}  // namespace

RenderedAudio ToneHost::render(std::shared_ptr<const platform::PcmBuffer> input) {
  if (!engine || !player || !unit || !engine->isInManualRenderingMode()) throw HostFailure(kRendererUnavailableMessage);
  StopAfterRender stopAfter(*engine, *player);

  // The plug-in hears the input from its start, with no tail of an earlier render.
  engine->stop();
  player->stop();
  engine->reset();
  au().reset();
  const uint32_t total = input->frameLength();
  player->scheduleBuffer(std::move(input));
  if (auto error = engine->start()) throw HostFailure(*error);
  player->play();

  std::vector<float> samples;
  samples.reserve(2 * static_cast<size_t>(total));
  platform::PcmBuffer block(format, kRenderBlockFrames);
  uint32_t collected = 0;
  int stalls = 0;
  std::string error;
  while (collected < total) {
    const uint32_t asked = std::min(kRenderBlockFrames, total - collected);
    switch (engine->renderOffline(asked, block, error)) {
      case platform::ManualRenderingStatus::success: {
        const uint32_t got = std::min(block.frameLength(), asked);
        if (got == 0) throw HostFailure(kNoOutputFramesMessage);
        const float* left = block.channel(0);
        const float* right = block.channel(1);
        for (uint32_t i = 0; i < got; ++i) {
          samples.push_back(left[i]);
          samples.push_back(right[i]);
        }
        collected += got;
        break;
      }
      case platform::ManualRenderingStatus::cannotDoInCurrentContext:
        if (++stalls > kStallsAllowed) throw HostFailure(kRenderStalledMessage);
        break;
      default:
        throw HostFailure(error.empty() ? std::string(kRenderFailedMessage) : error);
    }
  }
  const AudioStats level = stats(samples);
  return RenderedAudio{std::move(samples), level};
}

Json ToneHost::renderToFile(const Json& request) {
  RenderedAudio rendered = render(inputBuffer(request));
  const std::string id = newIdentifier();
  writeAudio(audioFolder(), id, rendered.samples);
  return Json{{"audio_id", id}, {"stats", statsJson(rendered.stats)}};
}

}  // namespace ravo::tone
