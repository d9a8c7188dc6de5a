#pragma once
// One PocketSphinx decoder with three searches and silent logging: the wake keyphrase, spotted in
// the running audio; the command grammar and a loop of any phones, both run over a stretch of
// audio kept aside. Owned and called by one thread.
#include "ravo/voice/command_recognizer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace ravo::voice {

enum class Search { wakeName, command, phones };

// One word (or phone, or filler such as "<sil>") of a decoded stretch, its frames and its
// acoustic log likelihood (PocketSphinx's units).
struct Segment {
  std::string word;
  int firstFrame = 0;
  int lastFrame = 0;
  int acousticScore = 0;
};

// What a search made of a whole stretch of audio.
struct Decoded {
  std::string words;
  std::vector<Segment> segments;
};

// Frames (10 ms each, 160 samples) of non-speech that end an utterance: short, as it is most of
// the command latency, yet longer than the gap between two words of a command.
inline constexpr int kSpeechTailFrames = 25;
inline constexpr size_t kSamplesPerFrame = 160;

class SpeechDecoder {
public:
  // Nothing, with the reason in `error`, when the model files cannot be loaded.
  static std::unique_ptr<SpeechDecoder> create(const SpeechModel& model, std::string* error);
  ~SpeechDecoder();
  SpeechDecoder(const SpeechDecoder&) = delete;
  SpeechDecoder& operator=(const SpeechDecoder&) = delete;

  // Whether the dictionary holds a pronunciation of this lower-case word.
  bool knows(const std::string& word) const;

  // Replaces both searches, ending any utterance (call restart() next); false, with the old
  // searches kept, when PocketSphinx refuses the phrase or the grammar.
  bool setSearches(const std::string& wakePhrase, const std::string& commandGrammar);

  // Ends the utterance in progress and starts a new one with `search`.
  void restart(Search search);
  void process(const int16_t* samples, size_t count);
  // The voice-activity detector's verdict on the latest frames.
  bool inSpeech() const;
  // The current best words (a detected keyphrase while spotting), empty when none.
  std::string hypothesis() const;
  // Decodes `count` samples as one utterance with `search`; spotting must be restarted after.
  Decoded decode(Search search, const int16_t* samples, size_t count);

private:
  explicit SpeechDecoder(ps_decoder_s* decoder) : decoder_(decoder) {}
  std::string searchName(Search search, int generation) const;
  bool addGrammar(const std::string& name, const std::string& jsgfText);

  ps_decoder_s* decoder_;
  bool inUtterance_ = false;
  // Searches are added under new names each time: PocketSphinx frees a replaced search even while
  // it is the one in use.
  int generation_ = 0;
};

}  // namespace ravo::voice
