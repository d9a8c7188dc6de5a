// CommandRecognizer: the name spotted in the running audio, then the command read again from the
// audio kept since just before the name.
#include "ravo/voice/command_recognizer.h"

#include "command_phrases.h"
#include "command_verification.h"
#include "command_words.h"
#include "ravo/voice/command_parser.h"
#include "speech_decoder.h"

#include <algorithm>
#include <deque>

namespace ravo::voice {

namespace {

constexpr const char* kWakeNameUnknown = "The companion's name cannot be pronounced; choose another name.";
constexpr const char* kGrammarRefused = "The command words could not be prepared for listening.";

// Samples decoded between two looks at the decoder (20 ms at 16 kHz).
constexpr size_t kStepSamples = 320;
// Audio kept from before the name is spotted (1 s at 16 kHz): the spotter reports the name only
// after it ends, and the reading must hear it whole.
constexpr size_t kLeadSamples = 16000;
// The first pause at least 0.5 s after the name ends the command, so the breath right after
// "Riff," does not; 3 s after the name it ends regardless.
constexpr size_t kShortestCommandSamples = 8000;
constexpr size_t kLongestCommandSamples = 3 * 16000;
// Readings after the first come at most every 40 ms (at 16 kHz): reading at every 20 ms step
// doubled the CPU while listening for no command more.
constexpr size_t kRereadSamples = 640;
// Spotting restarts its utterance after 30 s (at 16 kHz) so one never grows without end.
constexpr size_t kSpottingRestartSamples = 30 * 16000;

}  // namespace

struct CommandRecognizer::Decoder {
  std::unique_ptr<SpeechDecoder> speech;
  CommandVocabulary vocabulary;
  std::vector<std::string> unknownWords;
  std::vector<std::string> wakeWords;
  std::deque<VoiceCommand> commands;
  std::vector<int16_t> kept;    // the latest kLeadSamples while spotting; since then once hearing
  bool hearing = false;         // the name was spotted and its command is awaited
  bool readOnce = false;        // the command has been read at least once
  size_t sinceRead = 0;         // samples since the latest reading
  size_t sinceName = 0;         // samples since the name was spotted
  size_t spottingSamples = 0;   // samples in the current spotting utterance
  // Samples short of a whole step, held for the next feed: the decoder always sees whole 20 ms
  // steps, so what it hears does not depend on how the capture happened to be cut into blocks.
  std::vector<int16_t> partial;

  // Prepares the searches for `next`; false (the decoder unchanged in use) when that fails.
  bool prepare(const CommandVocabulary& next, std::string* error) {
    const std::vector<std::string> wake = splitWords(next.wakeName);
    const auto known = [this](const std::string& word) { return speech->knows(word); };
    if (wake.empty() || !std::all_of(wake.begin(), wake.end(), known)) {
      if (error != nullptr) *error = kWakeNameUnknown;
      return false;
    }
    std::string phrase;
    for (const std::string& word : wake) phrase += (phrase.empty() ? "" : " ") + word;
    if (!speech->setSearches(phrase, commandGrammar(next, known))) {
      if (error != nullptr) *error = kGrammarRefused;
      return false;
    }
    unknownWords = unpronounceableWords(next, known);
    wakeWords = wake;
    return true;
  }

  void startSpotting() {
    speech->restart(Search::wakeName);
    hearing = false;
    readOnce = false;
    spottingSamples = 0;
  }

  // Reads the kept audio with the command grammar. Nothing when the grammar finds no command in
  // it yet (`finished` false) or reads one that was not addressed to the companion.
  std::optional<VoiceCommand> readCommand(bool* finished) {
    const Decoded heard = speech->decode(Search::command, kept.data(), kept.size());
    *finished = !heard.words.empty();
    if (!*finished || !shapedLikeAnAddress(heard, wakeWords)) return std::nullopt;
    const Decoded phones = speech->decode(Search::phones, kept.data(), kept.size());
    const std::optional<std::string> command = addressedCommand(heard, phones, wakeWords);
    if (!command) return std::nullopt;
    return parseCommandText(*command, vocabulary);
  }

  void keep(const int16_t* samples, size_t count) {
    kept.insert(kept.end(), samples, samples + count);
    if (!hearing && kept.size() > kLeadSamples) {
      kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kLeadSamples));
    }
  }

  void step(const int16_t* samples, size_t count) {
    speech->process(samples, count);
    keep(samples, count);
    spottingSamples += count;
    if (!hearing) {
      if (!speech->hypothesis().empty()) {
        hearing = true;
        sinceName = 0;
      } else if (spottingSamples >= kSpottingRestartSamples && !speech->inSpeech()) {
        startSpotting();
      }
      return;
    }
    sinceName += count;
    // A pause at least half a second after the name starts the readings. A reading ends the
    // spotter's utterance, after which its speech detector tells of the end of the audio read:
    // while that ends in a pause and the grammar finds no command yet (the speaker is between
    // the name and the command), the growing audio is read again; once it ends in speech, the
    // command is read once more when its time is up.
    sinceRead += count;
    const bool paused = sinceName >= kShortestCommandSamples && !speech->inSpeech();
    const bool timeUp = sinceName >= kLongestCommandSamples;
    if (!timeUp && (!paused || (readOnce && sinceRead < kRereadSamples))) return;
    readOnce = true;
    sinceRead = 0;
    bool finished = false;
    if (auto command = readCommand(&finished)) {
      commands.push_back(std::move(*command));
      kept.clear();  // what was said is done with: it must not lead the next command
    }
    if (finished || timeUp) startSpotting();
  }
};

std::optional<CommandRecognizer> CommandRecognizer::create(const SpeechModel& model, CommandVocabulary vocabulary,
                                                           std::string* error) {
  auto decoder = std::make_unique<Decoder>();
  decoder->speech = SpeechDecoder::create(model, error);
  if (decoder->speech == nullptr || !decoder->prepare(vocabulary, error)) return std::nullopt;
  decoder->vocabulary = std::move(vocabulary);
  decoder->startSpotting();
  return CommandRecognizer(std::move(decoder));
}

CommandRecognizer::CommandRecognizer(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
CommandRecognizer::~CommandRecognizer() = default;
CommandRecognizer::CommandRecognizer(CommandRecognizer&&) noexcept = default;
CommandRecognizer& CommandRecognizer::operator=(CommandRecognizer&&) noexcept = default;

void CommandRecognizer::feed(const int16_t* samples, size_t count) {
  std::vector<int16_t>& partial = decoder_->partial;
  if (!partial.empty()) {
    const size_t taken = std::min(kStepSamples - partial.size(), count);
    partial.insert(partial.end(), samples, samples + taken);
    samples += taken;
    count -= taken;
    if (partial.size() < kStepSamples) return;
    decoder_->step(partial.data(), kStepSamples);
    partial.clear();
  }
  for (; count >= kStepSamples; samples += kStepSamples, count -= kStepSamples) {
    decoder_->step(samples, kStepSamples);
  }
  partial.assign(samples, samples + count);
}

std::optional<VoiceCommand> CommandRecognizer::takeCommand() {
  if (decoder_->commands.empty()) return std::nullopt;
  VoiceCommand command = std::move(decoder_->commands.front());
  decoder_->commands.pop_front();
  return command;
}

bool CommandRecognizer::setVocabulary(CommandVocabulary vocabulary, std::string* error) {
  const bool prepared = decoder_->prepare(vocabulary, error);
  if (prepared) decoder_->vocabulary = std::move(vocabulary);
  decoder_->startSpotting();
  return prepared;
}

std::vector<std::string> CommandRecognizer::unknownWords() const { return decoder_->unknownWords; }

bool CommandRecognizer::hearingCommand() const { return decoder_->hearing; }

}  // namespace ravo::voice
