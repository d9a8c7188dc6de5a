// CommandRecognizer: the name spotted in the running audio, then the command read as it is spoken
// from the audio kept since just before the name.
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

// Detection threshold of the wake keyphrase, a likelihood ratio against a phone loop. A
// one-syllable name cannot be told from syllables of ordinary talk ("if", "with", "fingers") at
// any threshold that still hears it, so spotting is lenient and the reader judges what follows.
constexpr double kWakeThreshold = 1e-20;
// Samples decoded between two looks at the decoders (20 ms at 16 kHz).
constexpr size_t kStepSamples = 320;
// Audio kept from before the name is spotted (2.5 s at 16 kHz). The spotter reports the name only
// after it ends, and the reading must hear it whole; and since the spotter also takes syllables
// of guitar and of the command's own words for the name, every time it hears the name the
// reading starts again on this lead, which is long enough to hold the real name and its command.
constexpr size_t kLeadSamples = 40000;
// Silence after the command's words that ends it: 0.2 s, most of the command latency, yet longer
// than the gap between two words of one command. When the words so far are also the start of a
// longer command ("clean" before "clean boost"), the speaker may only be drawing breath: 0.45 s.
constexpr int kEndingFrames = 20;
constexpr int kEndingBeforeLongerFrames = 45;
// The command must be finished 2.5 s after the name was last spotted (at 16 kHz).
constexpr size_t kLongestCommandSamples = 40000;
// Spotting restarts its utterance after 30 s (at 16 kHz) so one never grows without end.
constexpr size_t kSpottingRestartSamples = 30 * 16000;

// Readings in a row (one each 20 ms) that must agree on a finished command, counted from the
// first with 80 ms of silence after the words, and how far apart the ends of its words may be.
constexpr int kStableReadings = 6;
constexpr int kSteadyFromFrames = 8;
constexpr size_t kSameEndSamples = 3 * kSamplesPerFrame;

// The longest a word may last in a reading, per phone of its pronunciation (10 ms frames): a slow
// speaker's vowels last about a tenth of a second.
constexpr long kLongestFramesPerPhone = 20;
// A reading begun again before a name it had read too long starts this far (0.8 s at 16 kHz)
// before that name's end: room for the name said slowly, and a breath before it.
constexpr size_t kNameLeadSamples = 12800;

bool isPrefixOfLongerPhrase(const std::string& words, const std::vector<std::string>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&words](const std::string& phrase) {
    return phrase.size() > words.size() && phrase.compare(0, words.size(), words) == 0 && phrase[words.size()] == ' ';
  });
}

}  // namespace

struct CommandRecognizer::Decoder {
  // The spotter hears all the running audio; the reader reads it with the command grammar from
  // shortly before a spotted name on.
  std::unique_ptr<SpeechDecoder> spotter;
  std::unique_ptr<SpeechDecoder> reader;
  CommandVocabulary vocabulary;
  std::vector<std::string> unknownWords;
  std::vector<std::string> wakeWords;
  std::vector<std::string> phrases;
  std::string grammar;
  std::deque<VoiceCommand> commands;
  std::vector<int16_t> lead;    // the latest kLeadSamples, for the next reading to start with
  bool hearing = false;         // the name was spotted and its command is awaited
  size_t sinceName = 0;         // samples since the name was last spotted
  size_t spottingSamples = 0;   // samples in the current spotting utterance
  size_t streamSamples = 0;     // samples fed since the start
  size_t readingStart = 0;      // where in the stream the current reading starts
  std::string candidate;        // the words of the latest finished-looking reading
  size_t candidateEnd = 0;      // where in the stream they end
  int candidateSeen = 0;        // in how many readings in a row
  // Samples short of a whole step, held for the next feed: the decoders always see whole 20 ms
  // steps, so what they hear does not depend on how the capture happened to be cut into blocks.
  std::vector<int16_t> partial;

  // Prepares the searches for `next`; false (the searches unchanged in use) when that fails.
  bool prepare(const CommandVocabulary& next, std::string* error) {
    const std::vector<std::string> wake = splitWords(next.wakeName);
    const auto known = [this](const std::string& word) { return !spotter->pronunciation(word).empty(); };
    if (wake.empty() || !std::all_of(wake.begin(), wake.end(), known)) {
      if (error != nullptr) *error = kWakeNameUnknown;
      return false;
    }
    const std::string nextGrammar = commandGrammar(next, known);
    const std::vector<std::string> nextPhrases = commandPhrases(next, known);
    std::string phrase;
    for (const std::string& word : wake) phrase += (phrase.empty() ? "" : " ") + word;
    const bool prepared = teachReader(wake, nextPhrases) && reader->readGrammar(nextGrammar);
    if (!prepared || !spotter->spotKeyphrase(phrase, kWakeThreshold)) {
      if (prepared) reader->readGrammar(grammar);
      if (error != nullptr) *error = kGrammarRefused;
      return false;
    }
    grammar = nextGrammar;
    phrases = nextPhrases;
    unknownWords = unpronounceableWords(next, known);
    wakeWords = wake;
    return true;
  }

  // Gives the reader every pronunciation the dictionary has of each word it may hear.
  bool teachReader(const std::vector<std::string>& wake, const std::vector<std::string>& commandPhrases) {
    std::vector<std::string> words = wake;
    for (const std::string& text : commandPhrases) {
      for (const std::string& word : splitWords(text)) words.push_back(word);
    }
    for (const std::string& word : words) {
      for (int variant = 1;; ++variant) {
        const std::string spelling = variant == 1 ? word : word + "(" + std::to_string(variant) + ")";
        const std::string sounds = spotter->pronunciation(spelling);
        if (sounds.empty()) break;
        if (!reader->addWord(spelling, sounds)) return false;
      }
    }
    return true;
  }

  void startSpotting() {
    spotter->restart();
    spottingSamples = 0;
  }

  void stopHearing() {
    hearing = false;
    sinceName = 0;
  }

  // A new reading on the lead from `skipped` samples into it; the lead ends with the latest step.
  void startReading(size_t skipped = 0) {
    readingStart = streamSamples - lead.size() + skipped;
    reader->restart();
    reader->normaliseAs(*spotter);
    reader->process(lead.data() + skipped, lead.size() - skipped);
    hearing = true;
  }

  // A reading that has taken a long stretch of guitar for the name (the grammar must begin with
  // it, and guitar fits the name's sounds better than silence) has swallowed the real name, which
  // ends where that stretch ends: read again from shortly before there.
  bool readAgainBeforeName(const std::vector<Segment>& reading) {
    const std::optional<Segment> name = lastNameWord(reading, wakeWords);
    if (!name || !lastsTooLong(*name)) return false;
    const size_t nameEnd = streamSampleAfter(reading, name->lastFrame);
    const size_t leadStart = streamSamples - lead.size();
    const size_t from = nameEnd - std::min(nameEnd, kNameLeadSamples);
    if (from <= readingStart || from < leadStart) return false;
    startReading(from - leadStart);
    return true;
  }

  // Whether a word of the reading lasts longer than anyone says it.
  bool lastsTooLong(const Segment& word) const {
    const std::string sounds = reader->pronunciation(word.word);
    return word.frames() > kLongestFramesPerPhone * (std::count(sounds.begin(), sounds.end(), ' ') + 1);
  }

  // Where in the stream the frame `frame` of the current reading ends.
  size_t streamSampleAfter(const std::vector<Segment>& reading, int frame) const {
    return readingStart + size_t(frame - reading.front().firstFrame + 1) * kSamplesPerFrame;
  }

  void keepLead(const int16_t* samples, size_t count) {
    lead.insert(lead.end(), samples, samples + count);
    if (lead.size() > kLeadSamples) lead.erase(lead.begin(), lead.end() - static_cast<std::ptrdiff_t>(kLeadSamples));
  }

  // Whether no word of the reading lasts longer than anyone says it: a reading that takes a long
  // stretch of guitar for the name has found the name where it is not.
  bool wordsOfSpokenLength(const std::vector<Segment>& reading) const {
    return std::all_of(reading.begin(), reading.end(), [this](const Segment& part) {
      return isSilence(part) || !lastsTooLong(part);
    });
  }

  // The command of the reading once its words have been followed by a pause long enough to end
  // it, the reading has stayed the same throughout that pause, and its silences fit as silence.
  std::optional<VoiceCommand> finishedCommand(const std::vector<Segment>& reading) {
    const std::optional<VoiceCommand> command = steadyCommand(reading);
    if (!command || candidateSeen < kStableReadings) return std::nullopt;
    const bool longerMayFollow = isPrefixOfLongerPhrase(command->heard, phrases);
    if (!addressedWords(reading, wakeWords, longerMayFollow ? kEndingBeforeLongerFrames : kEndingFrames)) {
      return std::nullopt;
    }
    if (!silencesFit(reading, wakeWords)) return std::nullopt;
    return command;
  }

  // The command of a reading that has begun to end in silence, counting in candidateSeen the
  // readings in a row that agree on its words and where they end: a reading of talk or guitar
  // changes its mind as the sound goes on, a spoken command does not.
  std::optional<VoiceCommand> steadyCommand(const std::vector<Segment>& reading) {
    const std::optional<std::string> words = addressedWords(reading, wakeWords, kSteadyFromFrames);
    std::optional<VoiceCommand> command;
    if (words) command = parseCommandText(*words, vocabulary);
    if (!command || !wordsOfSpokenLength(reading)) {
      candidateSeen = 0;
      return std::nullopt;
    }
    const size_t wordsEnd = streamSampleAfter(reading, lastWordEnd(reading));
    const size_t moved = wordsEnd > candidateEnd ? wordsEnd - candidateEnd : candidateEnd - wordsEnd;
    candidateSeen = candidate == *words && moved <= kSameEndSamples ? candidateSeen + 1 : 1;
    candidate = *words;
    candidateEnd = wordsEnd;
    return command;
  }

  void step(const int16_t* samples, size_t count) {
    spotter->process(samples, count);
    keepLead(samples, count);
    streamSamples += count;
    spottingSamples += count;
    const bool spotted = !spotter->hypothesis().empty();
    if (spotted || (spottingSamples >= kSpottingRestartSamples && !spotter->inSpeech())) startSpotting();
    if (spotted) {
      startReading();
      sinceName = 0;
    } else if (hearing) {
      reader->process(samples, count);
    }
    if (!hearing) return;
    sinceName += count;
    const std::vector<Segment> reading = reader->segments();
    if (readAgainBeforeName(reading)) return;
    if (auto command = finishedCommand(reading)) {
      commands.push_back(std::move(*command));
      lead.clear();  // what was said is done with: it must not lead the next command
      stopHearing();
    } else if (sinceName >= kLongestCommandSamples) {
      stopHearing();
    }
  }
};

std::optional<CommandRecognizer> CommandRecognizer::create(const SpeechModel& model, CommandVocabulary vocabulary,
                                                           std::string* error) {
  auto decoder = std::make_unique<Decoder>();
  decoder->spotter = SpeechDecoder::create(model, DecoderRole::spotter, error);
  if (decoder->spotter == nullptr) return std::nullopt;
  decoder->reader = SpeechDecoder::create(model, DecoderRole::grammarReader, error);
  if (decoder->reader == nullptr || !decoder->prepare(vocabulary, error)) return std::nullopt;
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
  decoder_->stopHearing();
  decoder_->startSpotting();
  return prepared;
}

std::vector<std::string> CommandRecognizer::unknownWords() const { return decoder_->unknownWords; }

bool CommandRecognizer::hearingCommand() const { return decoder_->hearing; }

}  // namespace ravo::voice
