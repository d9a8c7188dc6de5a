// The standard build as a host first meets it: its entry point, its instances' identity, the
// formats and block sizes it accepts and the render contract.
#include "plugin_fixture.h"

#include "ravo/four_char_code.h"

#include <cmath>

namespace kelvo::testing {
namespace {

using namespace ravo::platform;

TEST(KelvoIdentity, EntryPointDescribesTheComponent) {
  ComponentFile file = openComponent(kStandardFile);
  // Stops here when the file did not open, because the checks below read through file.entry.
  ASSERT_TRUE(file) << file.error;
  EXPECT_EQ(file.entry->abi, kComponentEntryAbi);
  // Compared with a spelled-out number, first character in the top byte (0x61 is "a", 0x66 is
  // "f"), so this check does not lean on ravo::code as the next two do.
  EXPECT_EQ(file.entry->type, 0x61756D66u);  // "aumf"
  EXPECT_EQ(file.entry->subtype, ravo::code("NKDX"));
  EXPECT_EQ(file.entry->manufacturer, ravo::code("NDSP"));
  EXPECT_EQ(file.entry->flags, 0u);
  EXPECT_STREQ(file.entry->name, "Kelvo Drissel X");
  EXPECT_EQ(file.entry->version, kStandardVersion);
}

TEST(KelvoIdentity, InstancesReportTheSameIdentity) {
  auto unit = makeUnit(kStandardFile);
  ASSERT_NE(unit, nullptr);
  const ComponentDescription expected{ravo::code("aumf"), ravo::code("NKDX"), ravo::code("NDSP"), 0, 0};
  EXPECT_EQ(unit->componentDescription(), expected);
  EXPECT_EQ(unit->componentName(), "Kelvo Drissel X");
  EXPECT_EQ(unit->componentVersion(), kStandardVersion);
  EXPECT_EQ(unit->inputFormat(), kStereo48k);
  EXPECT_EQ(unit->outputFormat(), kStereo48k);
}

TEST(KelvoIdentity, RefusesFormatsOtherThanStereo48k) {
  auto unit = makeUnit(kStandardFile);
  ASSERT_NE(unit, nullptr);
  // Each format differs from 48 kHz stereo in one property, the rate or the channel count, so a
  // check of only one of them would let a case through. A returned value means refusal.
  for (const AudioFormat& format : {AudioFormat{44100.0, 2}, AudioFormat{48000.0, 1}, AudioFormat{96000.0, 2}}) {
    EXPECT_TRUE(unit->setInputFormat(format).has_value()) << format.sampleRate << "/" << format.channels;
    EXPECT_TRUE(unit->setOutputFormat(format).has_value()) << format.sampleRate << "/" << format.channels;
  }
  // A refused format must leave the current one in place, and setting the format already in use
  // must succeed.
  EXPECT_EQ(unit->inputFormat(), kStereo48k);
  EXPECT_FALSE(unit->setInputFormat(kStereo48k).has_value());
}

// GoogleTest builds a new fixture for each test, so every test starts with an instance that has no
// render resources and with a pull count of zero.
class KelvoRenderContract : public ::testing::Test {
protected:
  // Fills each channel with the same sine and counts the call through context. The phase restarts
  // at every pull, which is enough for tests that only need a signal that is not silent.
  static OSStatus pullSine(void* context, RenderFlags&, const RenderTimestamp&, uint32_t frames, uint32_t,
                           AudioBufferList& buffers) {
    auto* calls = static_cast<int*>(context);
    ++*calls;
    for (uint32_t c = 0; c < buffers.numberBuffers; ++c) {
      for (uint32_t i = 0; i < frames; ++i) buffers.buffers[c].data[i] = 0.25f * std::sin(0.05f * float(i));
    }
    return kNoErr;
  }
  static OSStatus pullFails(void*, RenderFlags&, const RenderTimestamp&, uint32_t, uint32_t, AudioBufferList&) {
    return kErrNoConnection;
  }

  OSStatus renderInto(AudioBufferList& list, uint32_t frames, const PullInput& input) {
    RenderFlags flags;
    return unit->render(flags, RenderTimestamp{0}, frames, list, input);
  }

  std::unique_ptr<AudioUnit> unit = makeUnit(kStandardFile);
  int pulls = 0;
  // Holds the address of this fixture's own counter, so copies of it still count here.
  PullInput pull{&pullSine, &pulls};
};

TEST_F(KelvoRenderContract, RendersOnlyBetweenAllocationAndDeallocation) {
  ASSERT_NE(unit, nullptr);
  PcmBuffer out(kStereo48k, 512);
  AudioBufferList list = out.bufferList(512);
  EXPECT_EQ(renderInto(list, 512, pull), kErrUninitialized);

  unit->setMaximumFramesToRender(512);
  ASSERT_FALSE(unit->allocateRenderResources().has_value());
  EXPECT_EQ(renderInto(list, 512, pull), kNoErr);
  // One pull in total shows two things: the refused render above never asked for input, and the
  // successful one asked exactly once.
  EXPECT_EQ(pulls, 1);

  unit->deallocateRenderResources();
  EXPECT_FALSE(unit->renderResourcesAllocated());
  list = out.bufferList(512);
  EXPECT_EQ(renderInto(list, 512, pull), kErrUninitialized);
}

TEST_F(KelvoRenderContract, RefusesMoreFramesThanAllocatedAndSizesItCannotServe) {
  ASSERT_NE(unit, nullptr);
  // A maximum of zero must make allocation fail, yet the same instance must still allocate once it
  // is given a usable size.
  unit->setMaximumFramesToRender(0);
  EXPECT_TRUE(unit->allocateRenderResources().has_value());
  unit->setMaximumFramesToRender(4096);
  ASSERT_FALSE(unit->allocateRenderResources().has_value());
  // Larger than either request, so the refusal of 4097 frames comes from the allocated maximum and
  // not from a short buffer. The limit itself, 4096, must still render.
  PcmBuffer out(kStereo48k, 8192);
  AudioBufferList list = out.bufferList(4097);
  EXPECT_NE(renderInto(list, 4097, pull), kNoErr);
  list = out.bufferList(4096);
  EXPECT_EQ(renderInto(list, 4096, pull), kNoErr);
}

TEST_F(KelvoRenderContract, SuppliesItsOwnMemoryForBuffersWithoutData) {
  ASSERT_NE(unit, nullptr);
  unit->setMaximumFramesToRender(512);
  ASSERT_FALSE(unit->allocateRenderResources().has_value());
  AudioBufferList list;
  list.numberBuffers = 2;
  // Fewer frames than the 512 allocated, so the size check below (300 floats) shows that byteSize
  // follows the frames rendered, not the maximum.
  ASSERT_EQ(renderInto(list, 300, pull), kNoErr);
  ASSERT_NE(list.buffers[0].data, nullptr);
  ASSERT_NE(list.buffers[1].data, nullptr);
  EXPECT_NE(list.buffers[0].data, list.buffers[1].data);
  EXPECT_EQ(list.buffers[0].byteSize, 300u * sizeof(float));
  double energy = 0;
  for (uint32_t i = 0; i < 300; ++i) energy += std::fabs(list.buffers[0].data[i]);
  EXPECT_GT(energy, 0.0) << "the pulled input must reach the unit's own memory";
}

TEST_F(KelvoRenderContract, PassesOnAFailedPullAndRefusesWrongBufferCounts) {
  ASSERT_NE(unit, nullptr);
  unit->setMaximumFramesToRender(512);
  ASSERT_FALSE(unit->allocateRenderResources().has_value());
  PcmBuffer out(kStereo48k, 512);
  AudioBufferList list = out.bufferList(512);
  EXPECT_EQ(renderInto(list, 512, PullInput{&pullFails, nullptr}), kErrNoConnection);
  list = out.bufferList(512);
  // With no pull function at all, the render must report the same status as the failed pull above.
  EXPECT_EQ(renderInto(list, 512, PullInput{}), kErrNoConnection);
  list = out.bufferList(512);
  // The pull input is valid here, so the error can only come from offering one buffer for a stereo
  // format.
  list.numberBuffers = 1;
  EXPECT_EQ(renderInto(list, 512, pull), kErrFormatNotSupported);
}

}  // namespace
}  // namespace kelvo::testing
