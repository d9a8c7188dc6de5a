#pragma once
// One PocketSphinx decoder running one search over a stream of audio, with silent logging: the
// wake keyphrase, or the command grammar. Owned and called by one thread.
#include "ravo/voice/command_recognizer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace ravo::voice {

// One word (or filler such as "<sil>") of a decoded stretch, its frames, and its acoustic score:
// PocketSphinx scores each frame against the best-fitting sound of its model for that frame, so
// the score is zero where the word's model is the best there is and more negative the worse it
// fits (in PocketSphinx's log units).
struct Segment {
  std::string word;
  int firstFrame = 0;
  int lastFrame = 0;
  int acousticScore = 0;

  int frames() const { return lastFrame - firstFrame + 1; }
};

// A frame is 10 ms: 160 samples at 16 kHz.
inline constexpr size_t kSamplesPerFrame = 160;

// What a decoder is for. The spotter runs over all the audio and skips what its speech detector
// calls silence, which saves most of its work while nobody speaks. The grammar reader takes every
// frame, so its frames are the stream's own and a pause shows as silence in what it reads however
// loud the guitar under it: the detector takes guitar for speech.
enum class DecoderRole { spotter, grammarReader };

class SpeechDecoder {
public:
  // The spotter loads the whole pronunciation dictionary; a grammar reader starts with none and is
  // given the few words it needs with addWord(). Nothing, with the reason in `error`, when the
  // model files cannot be loaded.
  static std::unique_ptr<SpeechDecoder> create(const SpeechModel& model, DecoderRole role, std::string* error);
  ~SpeechDecoder();
  SpeechDecoder(const SpeechDecoder&) = delete;
  SpeechDecoder& operator=(const SpeechDecoder&) = delete;

  // The dictionary's phones for this lower-case word ("R IH F"), empty when it has none.
  std::string pronunciation(const std::string& word) const;
  // Adds a word with its phones, unless the dictionary has it already.
  bool addWord(const std::string& word, const std::string& phones);

  // Each replaces the decoder's search and ends any utterance (call restart() next); false, with
  // the old search kept, when PocketSphinx refuses the phrase or the grammar.
  bool spotKeyphrase(const std::string& phrase, double threshold);
  bool readGrammar(const std::string& jsgfText);

  // Ends the utterance in progress and starts a new one.
  void restart();
  // Takes over `other`'s running estimate of the channel (the cepstral mean its features are
  // normalised by): a reader that starts on a short stretch of audio then hears it as the spotter,
  // which has been listening all along, has learned the room, the microphone and the guitar.
  void normaliseAs(const SpeechDecoder& other);
  void process(const int16_t* samples, size_t count);
  // The speech detector's verdict on the latest frames.
  bool inSpeech() const;
  // The current best words (a detected keyphrase while spotting), empty when none.
  std::string hypothesis() const;
  // The current best path through the frames of this utterance so far, fillers included. Frames
  // are counted from the decoder's first utterance, not this one.
  std::vector<Segment> segments() const;

private:
  explicit SpeechDecoder(ps_decoder_s* decoder) : decoder_(decoder) {}
  // Makes the search just added under `name` the one in use and removes the one it replaces.
  bool useSearch(const std::string& name);
  static std::string searchName(int generation);
  std::string nextSearchName() const;

  ps_decoder_s* decoder_;
  bool inUtterance_ = false;
  // Searches are added under new names each time: PocketSphinx frees a replaced search even while
  // it is the one in use.
  int generation_ = 0;
};

}  // namespace ravo::voice
