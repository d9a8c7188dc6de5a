// The audio engine graph's own overhead: one 512-frame block rendered offline through a graph
// of the song's shape (two sources, input stage, four pass-through units, four slot stages,
// mixer, post-tone stage, main mixer, final stage) against the same kernel calls made directly,
// measured in the same run. Prints both costs and the ratio.
#include "clock_stage.h"

#include "ravo/platform/audio_engine.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using namespace ravo;
using namespace ravo::platform;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBlock = 512;
// One minute at 48 kHz, 2,880,000 frames.
constexpr int64_t kSongFrames = 48000 * 60;

// Stands in for the amp plug-in: pulls its input and leaves it as it is.
class PassThrough : public AudioUnit {
public:
  PassThrough() : AudioUnit({1, 1, 1, 0, 0}, "Pass", 1) {}
  // Passes the caller's own output list on to the pull, so upstream writes straight into it and
  // nothing is copied here. What remains is the cost of one more node in the chain.
  OSStatus render(RenderFlags& flags, const RenderTimestamp& time, uint32_t frames, AudioBufferList& output,
                  const PullInput& pull) override {
    return pull(flags, time, frames, 0, output);
  }
};

// Sets up a kernel with fixed content, so the direct run and the graph run start from the same
// state. The caller owns the result and must give it to rv_destroy.
rv_kernel* makeKernel() {
  rv_kernel* kernel = rv_create(kSongFrames);
  std::vector<float> left(kSongFrames), right(kSongFrames);
  for (int64_t i = 0; i < kSongFrames; ++i) {
    // A repeatable pattern from -0.3 to just under 0.3: i = 0 gives -0.3, and i = 1 gives 7919 %
    // 2000 = 1919, so 0.3 * 0.919 = 0.2757.
    left[i] = 0.3f * float((i * 7919) % 2000 - 1000) / 1000.0f;
    right[i] = -left[i];
  }
  rv_load(kernel, 0, left.data(), right.data(), kSongFrames);
  rv_load(kernel, 1, right.data(), left.data(), kSongFrames);
  // The last cue lies at 127 * 20000 = 2,540,000, still inside the song; the final argument cycles
  // through 0 to 3.
  for (int32_t i = 0; i < 128; ++i) rv_cue(kernel, i, int64_t(i) * 20000, uint32_t(i % 4));
  rv_configure(kernel, 0, kSongFrames, 48000, 48000 * 50, 1000, 0, 24000, 0);
  rv_record(kernel, 1);
  rv_start(kernel);
  return kernel;
}

// Empties each capture row and discards the data, so that recording does not fill the rings during
// a long run. Only a's size is passed to rv_read, so b must be at least as long.
void drain(rv_kernel* kernel, std::vector<float>& a, std::vector<float>& b) {
  int64_t first = 0;
  for (uint32_t row = 0; row < RV_ROWS; ++row) {
    while (rv_read(kernel, row, int32_t(a.size()), a.data(), b.data(), &first) > 0) {
    }
  }
}

template <typename Cycle>
double nanosecondsPerBlock(Cycle cycle, int blocks) {
  // With 20000 blocks this is 2000 untimed cycles. The lambdas capture by reference, so sample
  // time and kernel state carry on from here into the timed part.
  for (int i = 0; i < blocks / 10; ++i) cycle();  // warm up
  auto start = Clock::now();
  for (int i = 0; i < blocks; ++i) cycle();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / blocks;
}

}  // namespace

int main() {
  const int blocks = 20000;
  std::vector<float> a(4096), b(4096);

  // The kernel cycle alone, as the graph calls it.
  rv_kernel* direct = makeKernel();
  // Even indices are left channels, odd ones right: 0 and 1 hold the backing, 2 and 3 the dry
  // signal, and slot n uses 4 + 2n and 5 + 2n, so slot 3 has 10 and 11.
  std::vector<std::vector<float>> buffers(18, std::vector<float>(kBlock));
  double sampleTime = 0;
  auto kernelCycle = [&] {
    rv_source(direct, 0, kBlock, buffers[0].data(), buffers[1].data(), sampleTime);
    rv_source(direct, 1, kBlock, buffers[2].data(), buffers[3].data(), sampleTime);
    rv_process(direct, RV_ROLE_INPUT, kBlock, buffers[2].data(), buffers[3].data(), sampleTime);
    for (int32_t slot = 0; slot < 4; ++slot) {
      // rv_process works in place, so each slot needs its own copy of the input stage's result.
      // This plays the part of the graph's fan-out to the four tones.
      std::memcpy(buffers[4 + 2 * slot].data(), buffers[2].data(), kBlock * sizeof(float));
      std::memcpy(buffers[5 + 2 * slot].data(), buffers[3].data(), kBlock * sizeof(float));
      rv_process(direct, slot, kBlock, buffers[4 + 2 * slot].data(), buffers[5 + 2 * slot].data(), sampleTime);
    }
    // Nothing is summed here: this stage takes slot 0's buffers and the final stage the backing's.
    // The work of the two mixers therefore counts as graph overhead.
    rv_process(direct, RV_ROLE_POST_TONE, kBlock, buffers[4].data(), buffers[5].data(), sampleTime);
    rv_process(direct, RV_ROLE_FINAL, kBlock, buffers[0].data(), buffers[1].data(), sampleTime);
    // Advances once per cycle, so all calls for one block see the same sample time.
    sampleTime += kBlock;
    drain(direct, a, b);
  };
  double kernelNs = nanosecondsPerBlock(kernelCycle, blocks);
  rv_destroy(direct);

  // The same work through the graph.
  rv_kernel* kernel = makeKernel();
  AudioEngine engine;
  // The callback keeps the raw kernel pointer, so the kernel has to live as long as the engine may
  // render.
  auto sourceNode = [&](int32_t source) {
    return std::make_shared<SourceNode>(kStereo48k, [kernel, source](const RenderTimestamp& t, uint32_t n, AudioBufferList& out) {
      rv_source(kernel, source, n, out.buffers[0].data, out.buffers[1].data, t.sampleTime);
      return kNoErr;
    });
  };
  // Wraps one kernel stage as a graph node. The role is an RV_ROLE_ constant or a plain slot
  // number from 0 to 3, as in the direct rv_process calls.
  auto stageNode = [&](int32_t role) {
    auto stage = std::make_shared<song::ClockStage>();
    stage->setKernel(kernel);
    stage->setRole(role);
    return std::make_shared<AudioUnitNode>(stage);
  };
  auto backing = sourceNode(0), dry = sourceNode(1);
  auto input = stageNode(RV_ROLE_INPUT), post = stageNode(RV_ROLE_POST_TONE), final = stageNode(RV_ROLE_FINAL);
  auto guitarMix = std::make_shared<MixerNode>();
  std::vector<std::shared_ptr<AudioNode>> tones, slots;
  for (int32_t slot = 0; slot < 4; ++slot) {
    tones.push_back(std::make_shared<AudioUnitNode>(std::make_shared<PassThrough>()));
    slots.push_back(stageNode(slot));
  }
  std::vector<std::shared_ptr<AudioNode>> nodes{backing, dry, input, post, final, guitarMix};
  nodes.insert(nodes.end(), tones.begin(), tones.end());
  nodes.insert(nodes.end(), slots.begin(), slots.end());
  // Nodes are attached before the first connect. The main mixer and the output node come from the
  // engine itself and so are not in the list.
  for (auto& node : nodes) engine.attach(node);
  engine.connect(dry, input, 0, 0, kStereo48k);
  std::vector<ConnectionPoint> fan;
  for (auto& tone : tones) fan.push_back({tone, 0});
  // One call with four destinations, so the input stage feeds all the tones from the same output.
  engine.connect(input, fan, 0, kStereo48k);
  for (uint32_t slot = 0; slot < 4; ++slot) {
    engine.connect(tones[slot], slots[slot], 0, 0, kStereo48k);
    // The slot number doubles as the mixer input, giving each of the four stages an input of its
    // own.
    engine.connect(slots[slot], guitarMix, 0, slot, kStereo48k);
  }
  engine.connect(guitarMix, post, 0, 0, kStereo48k);
  engine.connect(post, engine.mainMixerNode(), 0, 0, kStereo48k);
  engine.connect(backing, engine.mainMixerNode(), 0, 1, kStereo48k);
  // The final stage sits behind the main mixer, so it receives the guitar chain and the backing
  // already summed.
  engine.connect(engine.mainMixerNode(), final, 0, 0, kStereo48k);
  engine.connect(final, engine.outputNode(), 0, 0, kStereo48k);
  // Has to be set before start: blocks are then rendered when renderOffline asks for them, not at
  // the pace of a device.
  engine.enableManualRenderingMode(kStereo48k, kBlock);
  if (auto error = engine.start()) {
    std::fprintf(stderr, "cannot start: %s\n", error->c_str());
    return 1;
  }
  PcmBuffer out(kStereo48k, kBlock);
  std::string error;
  auto graphCycle = [&] {
    // Stops the program at once, since a block that was not rendered would falsify the average.
    if (engine.renderOffline(kBlock, out, error) != ManualRenderingStatus::success) std::abort();
    // The direct cycle drains as well, so this cost is in both figures.
    drain(kernel, a, b);
  };
  double graphNs = nanosecondsPerBlock(graphCycle, blocks);
  // The engine stops before the kernel is destroyed, because its source callbacks and stages hold
  // the raw pointer.
  engine.stop();
  rv_destroy(kernel);

  std::printf("kernel cycle alone:   %8.0f ns per 512-frame block\n", kernelNs);
  std::printf("through the graph:    %8.0f ns per 512-frame block\n", graphNs);
  // Extra cost relative to the direct calls: 10,000 ns direct and 14,000 ns through the graph
  // would print 40.0 %.
  std::printf("graph overhead:       %8.1f %% (target at most 50 %%)\n", (graphNs / kernelNs - 1.0) * 100.0);
  return 0;
}
