#include "render_input.h"

#include "host_failure.h"

#include "ravo/base64.h"
#include "ravo/numbers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ravo::tone {

namespace {
constexpr double kSampleRate = 48000;
constexpr int kHarmonics = 8;
constexpr double kNoteFrequencies[] = {110, 146.8324, 164.8138, 220};
constexpr double kPhraseLevel = 0.025;
constexpr double kAttackSlope = 500;  // a 2 ms linear attack at the start of every note

std::shared_ptr<const platform::PcmBuffer> computeSyntheticPhrase() {
  auto buffer = std::make_shared<platform::PcmBuffer>(platform::kStereo48k, kSyntheticFrames);
  float* left = buffer->channel(0);
  float* right = buffer->channel(1);
  // Every frame is the sum over harmonics h = 1..8 of sin(2π·f·h·t)·e^(-u(2 + 0.35h))/h, with
  // the phase on the absolute time t and u the time since the note began. Evaluating 16
  // transcendental functions per frame would make the phrase cost a good part of a render, so
  // each term advances by its exact one-frame factor instead, all in 64-bit arithmetic: the
  // harmonic's (cos, sin) pair turns by its angle per frame and its decay shrinks by its ratio
  // per frame. Each note restarts from directly evaluated values, so rounding builds up over at
  // most one second of steps (about 1e-11, far below what a 32-bit sample can hold).
  const auto framesPerNote = static_cast<uint32_t>(kSampleRate);
  for (uint32_t note = 0; note * framesPerNote < kSyntheticFrames; ++note) {
    const double f = kNoteFrequencies[std::min(note, 3u)];
    double cosine[kHarmonics], sine[kHarmonics], decay[kHarmonics];
    double turnCos[kHarmonics], turnSin[kHarmonics], decayStep[kHarmonics], weight[kHarmonics];
    for (int k = 0; k < kHarmonics; ++k) {
      const int h = k + 1;
      const double phase = 2 * std::numbers::pi * f * h * note;  // t = note at the note's first frame
      const double turn = 2 * std::numbers::pi * f * h / kSampleRate;
      cosine[k] = std::cos(phase);
      sine[k] = std::sin(phase);
      turnCos[k] = std::cos(turn);
      turnSin[k] = std::sin(turn);
      decay[k] = 1;
      decayStep[k] = std::exp(-(2 + 0.35 * h) / kSampleRate);
      weight[k] = 1.0 / h;
    }
    const uint32_t first = note * framesPerNote;
    const uint32_t end = std::min(kSyntheticFrames, first + framesPerNote);
    for (uint32_t i = first; i < end; ++i) {
      const double u = static_cast<double>(i - first) / kSampleRate;
      double s = 0;
      for (int k = 0; k < kHarmonics; ++k) {
        s += sine[k] * decay[k] * weight[k];
        const double nextCos = cosine[k] * turnCos[k] - sine[k] * turnSin[k];
        sine[k] = sine[k] * turnCos[k] + cosine[k] * turnSin[k];
        cosine[k] = nextCos;
        decay[k] *= decayStep[k];
      }
      const double sample = s * kPhraseLevel * std::min(kAttackSlope * u, 1.0);
      left[i] = right[i] = static_cast<float>(sample);
    }
  }
  buffer->setFrameLength(kSyntheticFrames);
  return buffer;
}

std::shared_ptr<const platform::PcmBuffer> decodePcm(const Json& request) {
  const Json* pcm = member(request, "pcm");
  const auto rate = number(request, "rate");
  if (pcm == nullptr || !pcm->is_string() || !rate || *rate != kPcmRate) throw HostFailure(kBadPcmMessage);
  auto bytes = decodeStrictBase64(pcm->get_ref<const std::string&>(), kLongestPcmBytes);
  if (!bytes || bytes->size() < kShortestPcmBytes || bytes->size() % 2 != 0) throw HostFailure(kBadPcmMessage);

  const auto frames = static_cast<uint32_t>(bytes->size() / 2);
  auto buffer = std::make_shared<platform::PcmBuffer>(platform::kStereo48k, frames);
  float* left = buffer->channel(0);
  float* right = buffer->channel(1);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<int16_t>(static_cast<uint16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8)));
    left[i] = right[i] = static_cast<float>(sample) / 32768.0f;
  }
  buffer->setFrameLength(frames);
  return buffer;
}
}  // namespace

std::shared_ptr<const platform::PcmBuffer> syntheticPhrase() {
  static const std::shared_ptr<const platform::PcmBuffer> phrase = computeSyntheticPhrase();
  return phrase;
}

std::shared_ptr<const platform::PcmBuffer> inputBuffer(const Json& request) {
  const Json* synthetic = member(request, "synthetic");
  if (synthetic != nullptr && synthetic->is_boolean() && synthetic->get<bool>()) return syntheticPhrase();
  return decodePcm(request);
}

}  // namespace ravo::tone
