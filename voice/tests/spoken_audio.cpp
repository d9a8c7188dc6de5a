/*
 * Builds the 16 kHz samples the recognizer tests listen to. Speech comes from a WAV file written
 * by espeak-ng; guitar is synthesized at 48 kHz, sent as base64 PCM to a tone-host session and
 * read back from the WAV file its answer names. Both then take the same path: channels averaged,
 * resampled, measured as floats, and scaled to the wanted RMS while rounding to 16 bits. The
 * random engine is seeded from the part number, so a guitar part repeats from run to run.
 */
#include "spoken_audio.h"

#include "engine_process.h"
#include "ravo/base64.h"
#include "ravo/voice/speech_resampler.h"
#include "tone_host_session.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>

namespace ravo::voice::testing {

namespace {

constexpr const char* kSpeaker = "/usr/bin/espeak-ng";
constexpr double kPluginRate = 48000;       // Hz: the stand-in's only rate
constexpr double kLongestRender = 15;       // s: the longest clip tone-host renders
constexpr double kSoundFloor = 0.01;        // -40 dBFS: quieter is silence
constexpr size_t kLevelFrame = 320;         // 20 ms frames for the voiced-level measure
constexpr double kPickLevel = 0.5;          // peak of the dry guitar into the amp

struct Mono {
  double rate = 0;
  std::vector<float> samples;
};

// Averages the channels, so a stereo frame of 0.4 and 0.2 becomes 0.3 and the sum cannot pass full
// scale. libsndfile wants the info struct zeroed before opening for reading, and sf_readf_float
// counts frames, not single values, hence the buffer of frames times channels.
Mono readMono(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  Mono mono{double(info.samplerate), std::vector<float>(static_cast<size_t>(info.frames))};
  for (size_t i = 0; i < mono.samples.size(); ++i) {
    float sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * size_t(info.channels) + size_t(c)];
    mono.samples[i] = sum / float(info.channels);
  }
  return mono;
}

// The resampler gives 16-bit values; they go back to floats of -1 to 1 so the callers can measure
// and scale the level. flush must follow process to bring out the samples the filter still holds.
std::vector<float> toSpeechRate(const Mono& mono) {
  auto resampler = SpeechResampler::create(mono.rate);
  if (!resampler) throw std::runtime_error("no resampler for " + std::to_string(mono.rate));
  Samples out;
  resampler->process(mono.samples.data(), mono.samples.size(), out);
  resampler->flush(out);
  std::vector<float> scaled(out.size());
  for (size_t i = 0; i < out.size(); ++i) scaled[i] = float(out[i]) / 32768.0f;
  return scaled;
}

Samples scaledTo(const std::vector<float>& samples, double gain) {
  Samples out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Clamped before the cast, since a value past 16 bits would not survive it: 1.0 at gain 1
    // rounds to 32768 and is stored as 32767.
    out[i] = static_cast<int16_t>(std::clamp(std::lround(samples[i] * gain * 32768.0), -32768L, 32767L));
  }
  return out;
}

// RMS over the 20 ms frames that carry sound, so pauses do not dilute a phrase's level.
double soundingRms(const std::vector<float>& samples) {
  double sum = 0;
  size_t count = 0;
  // A last stretch shorter than a frame is left out: 1000 samples give three frames, and the final
  // 40 do not count.
  for (size_t start = 0; start + kLevelFrame <= samples.size(); start += kLevelFrame) {
    double frame = 0;
    for (size_t i = start; i < start + kLevelFrame; ++i) frame += double(samples[i]) * samples[i];
    if (std::sqrt(frame / kLevelFrame) > kSoundFloor) {
      sum += frame;
      count += kLevelFrame;
    }
  }
  return count == 0 ? 0 : std::sqrt(sum / double(count));
}

// One plucked string (Karplus-Strong) added into `out` from `start` for `length` samples.
void pluck(std::vector<float>& out, size_t start, size_t length, double frequency, double level, double damping,
           std::mt19937& random) {
  // The delay line holds one period in whole samples, so pitch is slightly rounded: 440 Hz needs
  // 109.09 samples, gets 109 and sounds at about 440.4 Hz.
  const auto period = static_cast<size_t>(std::lround(kPluginRate / frequency));
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<double> line(period);
  double previous = 0;
  for (double& x : line) x = previous = 0.5 * (noise(random) + previous);  // a softer pick
  // Stops at the end of `out`, so callers may start a note near or past the end. Adding, not
  // assigning, lets notes ring over each other.
  for (size_t n = 0; n < length && start + n < out.size(); ++n) {
    const size_t i = n % period;
    const double next = line[(i + 1) % period];
    out[start + n] += static_cast<float>(level * line[i]);
    // Averaging with the neighbour wears off the high partials first, and `damping` below 1
    // shrinks the whole note. Both act once per period, so at equal damping a higher note dies
    // away sooner.
    line[i] = damping * 0.5 * (line[i] + next);
  }
}

// MIDI note 69 is 440 Hz and twelve semitones double it: 57 gives 220 Hz.
double noteFrequency(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A dry guitar part of `seconds`: strummed open chords, arpeggios, palm-muted riffing or a
// lead line, by `part`.
std::vector<float> dryGuitar(double seconds, int part) {
  static const std::array<std::vector<int>, 6> chords = {{{43, 47, 50, 55, 59, 67},
                                                          {48, 52, 55, 60, 64},
                                                          {50, 57, 62, 66},
                                                          {40, 47, 52, 55, 59, 64},
                                                          {45, 52, 57, 60, 64},
                                                          {41, 48, 53, 57, 60, 65}}};
  static const std::array<int, 10> pentatonic = {57, 60, 62, 64, 67, 69, 72, 74, 76, 79};
  std::mt19937 random(static_cast<unsigned>(part) + 1);
  std::vector<float> out(static_cast<size_t>(seconds * kPluginRate));
  const auto at = [](double time) { return static_cast<size_t>(time * kPluginRate); };
  std::uniform_int_distribution<size_t> chordOf(0, chords.size() - 1);
  std::uniform_int_distribution<size_t> noteOf(0, pentatonic.size() - 1);
  // `beat` is a time in seconds, moved on inside the chosen pattern: 2 s for the first three, 2.5
  // s for the lead line. The end is tested only between patterns, so the last one may run over and
  // pluck drops the excess.
  for (double beat = 0; beat < seconds; ) {
    const auto& chord = chords[chordOf(random)];
    switch (part % 4) {
      case 0:  // strums, alternately down and up, two per beat
        for (int stroke = 0; stroke < 4; ++stroke, beat += 0.5) {
          for (size_t s = 0; s < chord.size(); ++s) {
            // Up strokes take the strings in reverse. At 12 ms a string, a six-note chord is
            // spread over 60 ms.
            const size_t string = stroke % 2 == 0 ? s : chord.size() - 1 - s;
            pluck(out, at(beat + 0.012 * double(s)), at(1.2), noteFrequency(chord[string]), 0.3, 0.996, random);
          }
        }
        break;
      case 1:  // eighth-note arpeggio
        for (int step = 0; step < 8; ++step, beat += 0.25) {
          // Chords shorter than eight notes start over: five notes are played 0 1 2 3 4 0 1 2.
          pluck(out, at(beat), at(1.5), noteFrequency(chord[size_t(step) % chord.size()]), 0.5, 0.997, random);
        }
        break;
      case 2:  // palm-muted power chords in sixteenths
        for (int step = 0; step < 16; ++step, beat += 0.125) {
          // Semitones above the chord's lowest note: root, fifth and octave.
          for (int interval : {0, 7, 12}) {
            pluck(out, at(beat), at(0.12), noteFrequency(chord[0] + interval), 0.35, 0.97, random);
          }
        }
        break;
      default:  // a lead line of long and short notes
        for (int step = 0; step < 6; ++step) {
          const double length = step % 3 == 2 ? 0.75 : 0.25;
          // Each note rings 0.3 s into the next, while `beat` moves on by the bare length.
          pluck(out, at(beat), at(length + 0.3), noteFrequency(pentatonic[noteOf(random)]), 0.6, 0.998, random);
          beat += length;
        }
        break;
    }
  }
  // Overlapping notes add up to no fixed height, so the finished part is scaled to peak at
  // kPickLevel, which also keeps it within range for pcm16Base64.
  float peak = 0;
  for (float x : out) peak = std::max(peak, std::abs(x));
  for (float& x : out) x = static_cast<float>(x * kPickLevel / peak);
  return out;
}

std::string pcm16Base64(const std::vector<float>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Goes through uint16_t so the shift below works on plain bits, low byte first: 0.5 becomes
    // 16384, stored as 00 40, and -0.5 becomes 00 C0. Nothing is clamped, so input must lie within
    // -1 to 1.
    const auto value = static_cast<uint16_t>(static_cast<int16_t>(std::lround(samples[i] * 32767.0)));
    bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  return encodeBase64(bytes.data(), bytes.size());
}

}  // namespace

Samples speak(const std::string& text, const std::string& voice, int wordsPerMinute) {
  ravo::testing::TemporaryFolder folder;
  const std::string path = folder.path() + "/speech.wav";
  ravo::testing::EngineProcess speaker(kSpeaker, {"-v", voice, "-s", std::to_string(wordsPerMinute), "-w", path, text});
  if (speaker.waitExit() != 0) throw std::runtime_error("espeak-ng failed on: " + text);
  std::vector<float> samples = toSpeechRate(readMono(path));
  const auto loud = [](float x) { return std::abs(x) > kSoundFloor; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  // base() of the reverse iterator points one past the last loud sample, so [first, last) is just
  // the words. With nothing loud, first is the end and last the beginning, which the next test
  // catches. Leading silence goes too, so in mix the words begin right at `at`.
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  if (first >= last) throw std::runtime_error("espeak-ng wrote silence for: " + text);
  std::vector<float> words(first, last);
  // The gain is the wanted level over the measured one: words at 0.05 are doubled to reach 0.1.
  return scaledTo(words, kSpeechRms / soundingRms(words));
}

Samples playGuitar(double seconds, double rms) {
  ravo::testing::ToneHostSession host;
  std::vector<float> played;
  // Clips are rendered until enough samples are in: 60 s takes four of 15 s, one in each playing
  // style, and 6 s takes only strumming. Should clips come back a little short, another part fills
  // the gap.
  for (int part = 0; double(played.size()) < seconds * kSpeechRate; ++part) {
    const double length = std::min(kLongestRender, seconds - double(played.size()) / kSpeechRate);
    const ravo::testing::Json result =
        host.result({{"action", "render"}, {"pcm", pcm16Base64(dryGuitar(length, part))}, {"rate", kPluginRate}});
    const std::string id = result.at("audio_id");
    const std::vector<float> clip = toSpeechRate(readMono(host.session() + "/audio/" + id + ".wav"));
    played.insert(played.end(), clip.begin(), clip.end());
  }
  // Cuts any surplus before measuring, so the RMS is that of the samples returned. Unlike speech,
  // it is taken over the whole length, pauses included.
  played.resize(static_cast<size_t>(seconds * kSpeechRate));
  double sum = 0;
  for (float x : played) sum += double(x) * x;
  return scaledTo(played, rms / std::sqrt(sum / double(played.size())));
}

Samples quiet(double seconds) { return Samples(static_cast<size_t>(seconds * kSpeechRate), 0); }

Samples mix(const Samples& guitar, const Samples& voice, size_t at) {
  Samples out = guitar;
  // A voice running past the guitar's end lengthens the result, with silence under the remainder.
  if (out.size() < at + voice.size()) out.resize(at + voice.size(), 0);
  for (size_t i = 0; i < voice.size(); ++i) {
    // Added as int so the sum can pass 16 bits before the clamp: 30000 + 10000 is stored as 32767.
    out[at + i] = static_cast<int16_t>(std::clamp(int(out[at + i]) + int(voice[i]), -32768, 32767));
  }
  return out;
}

size_t endOfSound(const Samples& samples) {
  // 327.68 is cut to 327, so 328 is the smallest size that counts as sound. Without such a sample,
  // or with no samples, the result is 0.
  const auto floor = static_cast<int>(kSoundFloor * 32768);
  for (size_t i = samples.size(); i > 0; --i) {
    if (std::abs(int(samples[i - 1])) > floor) return i;
  }
  return 0;
}

double rmsOf(const Samples& samples) {
  double sum = 0;
  for (int16_t x : samples) sum += double(x) * x;
  // Division by 32768 puts the result on the same 0 to 1 scale as kSpeechRms; empty input gives 0
  // instead of dividing by zero.
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size())) / 32768.0;
}

}  // namespace ravo::voice::testing
