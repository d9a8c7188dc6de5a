#pragma once
// Offline spoken commands for a guitarist whose hands are on the instrument.
//
// Keyphrase spotting listens for the companion's name in all the audio. Each time it hears it, a
// small grammar of the commands and the tone names reads the audio from shortly before the name
// as it comes in, so the command is known as soon as the speaker stops. A grammar alone would take
// almost any speech for some command, so the name gates everything; and because a one-syllable
// name is also spotted in guitar and inside ordinary words, a reading counts only when it has the
// shape of an address (the name, a breath, the command, a pause), holds still while the pause
// lasts, and its silences fit the sound as silence. The pause is
// judged from the grammar's own reading rather than a speech detector, which takes the guitar
// under the voice for speech.
//
// Threads: not real-time code. One worker thread, fed from the capture ring, owns an instance
// and makes every call on it; never call it from an audio callback (it allocates and decodes).
// Failure shows as nothing from create() with its reason; a recognizer once made does not fail.
#include "ravo/voice/voice_command.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo::voice {

// Debian's pocketsphinx-en-us files.
struct SpeechModel {
  std::string acousticModel = "/usr/share/pocketsphinx/model/en-us/en-us";
  std::string dictionary = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
};

class CommandRecognizer {
public:
  static std::optional<CommandRecognizer> create(const SpeechModel& model, CommandVocabulary vocabulary,
                                                 std::string* error = nullptr);
  ~CommandRecognizer();
  CommandRecognizer(CommandRecognizer&&) noexcept;
  CommandRecognizer& operator=(CommandRecognizer&&) noexcept;

  // 16 kHz 16-bit mono samples, any number per call.
  void feed(const int16_t* samples, size_t count);
  // The oldest command recognized and not yet taken.
  std::optional<VoiceCommand> takeCommand();

  // New tone names or a new wake name; a command being heard is dropped. Fails (keeping the old
  // vocabulary) when the wake name has no pronunciation.
  bool setVocabulary(CommandVocabulary vocabulary, std::string* error = nullptr);
  // Words of the tone names that the pronunciation dictionary lacks, lower case, each once: tone
  // names holding one cannot be said, only typed.
  std::vector<std::string> unknownWords() const;

  // True between hearing the wake name and the end of the command after it.
  bool hearingCommand() const;

private:
  struct Decoder;
  explicit CommandRecognizer(std::unique_ptr<Decoder> decoder);
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace ravo::voice
