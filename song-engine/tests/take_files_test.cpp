// A take stream's WAV file as any reader finds it on disk while the take is still being written,
// as after a crash or a power loss.
#include "audio_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace ravo::song {
namespace {

namespace fs = std::filesystem;

struct RiffSizes {
  uint32_t riff = 0;  // the size the RIFF header gives its content
  uint32_t data = 0;  // the size the "data" chunk header gives its samples
  size_t dataStart = 0;
};

uint32_t littleEndian32(const std::vector<char>& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + size_t(i)]);
  return value;
}

// Walks the chunks the way a plain WAV reader does, trusting the headers alone.
RiffSizes readRiffSizes(const std::vector<char>& bytes) {
  RiffSizes sizes;
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  sizes.riff = littleEndian32(bytes, 4);
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = littleEndian32(bytes, at + 4);
    if (std::string(bytes.data() + at, 4) == "data") {
      sizes.data = size;
      sizes.dataStart = at + 8;
      break;
    }
    at += 8 + size + (size & 1);
  }
  return sizes;
}

std::vector<char> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(TakeStreamFile, HeaderCountsEveryPieceOnDiskWhileTheTakeIsOpen) {
  const fs::path path = fs::temp_directory_path() / ("ravo-take-stream-" + std::to_string(::getpid()) + ".wav");
  {
    WavWriter writer(path.string());
    std::vector<float> frames(2 * 40'000, 0.25f);
    writer.write(frames.data(), 40'000);  // two whole 16,384-frame pieces and a gathered rest
    EXPECT_EQ(writer.framesGiven(), 40'000);
    EXPECT_EQ(writer.framesStored(), 2 * 16'384);

    const std::vector<char> bytes = fileBytes(path);
    const RiffSizes sizes = readRiffSizes(bytes);
    EXPECT_EQ(sizes.data, 2u * 16'384 * 2 * sizeof(float));
    EXPECT_EQ(sizes.dataStart + sizes.data, bytes.size());
    EXPECT_EQ(sizes.riff, bytes.size() - 8);

    writer.flush();
    EXPECT_EQ(writer.framesStored(), 40'000);
    EXPECT_EQ(readRiffSizes(fileBytes(path)).data, 40'000u * 2 * sizeof(float));
  }
  fs::remove(path);
}

}  // namespace
}  // namespace ravo::song
