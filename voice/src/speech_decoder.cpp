#include "speech_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/jsgf.h>

#include <mutex>

namespace ravo::voice {

namespace {

constexpr const char* kModelUnreadable = "The speech model could not be loaded.";
constexpr const char* kWakeSearch = "wake-";
constexpr const char* kCommandSearch = "command-";
constexpr const char* kPhoneSearch = "phones";

// Detection threshold of the wake keyphrase, a likelihood ratio against a phone loop. A
// one-syllable name cannot be told from syllables of ordinary talk ("if", "with", "fingers") at
// any threshold that still hears it, so spotting is lenient and the recognizer judges what follows.
constexpr double kWakeThreshold = 1e-20;

void silenceLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

std::unique_ptr<SpeechDecoder> SpeechDecoder::create(const SpeechModel& model, std::string* error) {
  silenceLibraryLogging();
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-dict",
                                 model.dictionary.c_str(), "-allphone_ci", "yes", "-vad_postspeech",
                                 std::to_string(kSpeechTailFrames).c_str(), nullptr);
  ps_decoder_t* decoder = config != nullptr ? ps_init(config) : nullptr;
  if (config != nullptr) cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (decoder == nullptr || ps_set_allphone_file(decoder, kPhoneSearch, model.phoneModel.c_str()) != 0) {
    if (decoder != nullptr) ps_free(decoder);
    if (error != nullptr) *error = kModelUnreadable;
    return nullptr;
  }
  return std::unique_ptr<SpeechDecoder>(new SpeechDecoder(decoder));
}

SpeechDecoder::~SpeechDecoder() { ps_free(decoder_); }

bool SpeechDecoder::knows(const std::string& word) const {
  char* phones = ps_lookup_word(decoder_, word.c_str());
  if (phones == nullptr) return false;
  ckd_free(phones);
  return true;
}

bool SpeechDecoder::addGrammar(const std::string& name, const std::string& jsgfText) {
  // What ps_set_jsgf_string does, but freeing the parsed grammar, which 5prealpha leaks.
  jsgf_t* jsgf = jsgf_parse_string(jsgfText.c_str(), nullptr);
  if (jsgf == nullptr) return false;
  jsgf_rule_t* rule = jsgf_get_public_rule(jsgf);
  fsg_model_t* fsg = rule != nullptr ? jsgf_build_fsg(jsgf, rule, ps_get_logmath(decoder_),
                                                      cmd_ln_float32_r(ps_get_config(decoder_), "-lw"))
                                     : nullptr;
  const bool added = fsg != nullptr && ps_set_fsg(decoder_, name.c_str(), fsg) == 0;
  if (fsg != nullptr) fsg_model_free(fsg);  // the search keeps its own reference
  jsgf_grammar_free(jsgf);
  return added;
}

std::string SpeechDecoder::searchName(Search search, int generation) const {
  if (search == Search::phones) return kPhoneSearch;
  return (search == Search::wakeName ? kWakeSearch : kCommandSearch) + std::to_string(generation);
}

bool SpeechDecoder::setSearches(const std::string& wakePhrase, const std::string& commandGrammar) {
  const int next = generation_ + 1;
  const std::string wake = searchName(Search::wakeName, next);
  const std::string command = searchName(Search::command, next);
  cmd_ln_set_float_r(ps_get_config(decoder_), "-kws_threshold", kWakeThreshold);
  const bool wakeAdded = ps_set_keyphrase(decoder_, wake.c_str(), wakePhrase.c_str()) == 0;
  const bool commandAdded = addGrammar(command, commandGrammar);
  if (!wakeAdded || !commandAdded) {
    if (wakeAdded) ps_unset_search(decoder_, wake.c_str());
    if (commandAdded) ps_unset_search(decoder_, command.c_str());
    return false;
  }
  if (inUtterance_) ps_end_utt(decoder_);
  inUtterance_ = false;
  ps_set_search(decoder_, wake.c_str());
  if (generation_ > 0) {
    ps_unset_search(decoder_, searchName(Search::wakeName, generation_).c_str());
    ps_unset_search(decoder_, searchName(Search::command, generation_).c_str());
  }
  generation_ = next;
  return true;
}

void SpeechDecoder::restart(Search search) {
  if (inUtterance_) ps_end_utt(decoder_);
  ps_set_search(decoder_, searchName(search, generation_).c_str());
  inUtterance_ = ps_start_utt(decoder_) == 0;
}

void SpeechDecoder::process(const int16_t* samples, size_t count) {
  if (inUtterance_) ps_process_raw(decoder_, samples, count, FALSE, FALSE);
}

bool SpeechDecoder::inSpeech() const { return ps_get_in_speech(decoder_) != 0; }

std::string SpeechDecoder::hypothesis() const {
  int32 score = 0;
  const char* words = ps_get_hyp(decoder_, &score);
  return words != nullptr ? words : "";
}

Decoded SpeechDecoder::decode(Search search, const int16_t* samples, size_t count) {
  if (inUtterance_) ps_end_utt(decoder_);
  inUtterance_ = false;
  Decoded decoded;
  if (ps_set_search(decoder_, searchName(search, generation_).c_str()) != 0 || ps_start_utt(decoder_) != 0) {
    return decoded;
  }
  ps_process_raw(decoder_, samples, count, FALSE, TRUE);
  ps_end_utt(decoder_);
  int32 score = 0;
  const char* words = ps_get_hyp(decoder_, &score);
  decoded.words = words != nullptr ? words : "";
  for (ps_seg_t* segment = ps_seg_iter(decoder_); segment != nullptr; segment = ps_seg_next(segment)) {
    Segment part;
    part.word = ps_seg_word(segment);
    ps_seg_frames(segment, &part.firstFrame, &part.lastFrame);
    int32 acoustic = 0;
    int32 language = 0;
    int32 backoff = 0;
    ps_seg_prob(segment, &acoustic, &language, &backoff);
    part.acousticScore = acoustic;
    decoded.segments.push_back(std::move(part));
  }
  return decoded;
}

}  // namespace ravo::voice

