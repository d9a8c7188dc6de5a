/*
 * Drives a PocketSphinx decoder that either spots a keyphrase or reads a grammar. create() loads
 * the model but sets no search; spotKeyphrase() or readGrammar() adds one under a fresh name and
 * passes it to useSearch(), which drops the one before. That swap ends the utterance, so restart()
 * has to come before process() can take audio. inUtterance_ records whether an utterance is open:
 * without one, process() ignores its samples, and hypothesis() and segments() return nothing.
 */
#include "speech_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/jsgf.h>

#include <mutex>
#include <vector>

namespace ravo::voice {

namespace {

constexpr const char* kModelUnreadable = "The speech model could not be loaded.";
// A reader's dictionary starts empty: loading the whole one again would cost each reader about
// 25 MB for the dozen words it ever needs.
constexpr const char* kEmptyDictionary = "/dev/null";
// Frames of non-speech that end an utterance for the spotter's speech detector.
constexpr int kSpeechTailFrames = 25;

// The log setting belongs to the library rather than to one decoder, so it is changed once, before
// the first model loads.
void silenceLibraryLogging() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

std::unique_ptr<SpeechDecoder> SpeechDecoder::create(const SpeechModel& model, DecoderRole role, std::string* error) {
  silenceLibraryLogging();
  const bool spotter = role == DecoderRole::spotter;
  const char* dictionary = spotter ? model.dictionary.c_str() : kEmptyDictionary;
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModel.c_str(), "-dict", dictionary,
                  "-remove_silence", spotter ? "yes" : "no", "-vad_postspeech",
                  std::to_string(kSpeechTailFrames).c_str(), nullptr);
  // A refused configuration skips ps_init(), so it ends in the same null decoder as unreadable
  // model files and one check reports both.
  ps_decoder_t* decoder = config != nullptr ? ps_init(config) : nullptr;
  if (config != nullptr) cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (decoder == nullptr) {
    if (error != nullptr) *error = kModelUnreadable;
    return nullptr;
  }
  return std::unique_ptr<SpeechDecoder>(new SpeechDecoder(decoder));
}

SpeechDecoder::~SpeechDecoder() { ps_free(decoder_); }

std::string SpeechDecoder::pronunciation(const std::string& word) const {
  char* phones = ps_lookup_word(decoder_, word.c_str());
  if (phones == nullptr) return {};
  std::string text = phones;
  ckd_free(phones);
  return text;
}

bool SpeechDecoder::addWord(const std::string& word, const std::string& phones) {
  // Looking first makes a repeated add succeed, where PocketSphinx would refuse a word it already
  // has.
  if (!pronunciation(word).empty()) return true;
  return ps_add_word(decoder_, word.c_str(), phones.c_str(), TRUE) >= 0;
}

std::string SpeechDecoder::searchName(int generation) { return "search-" + std::to_string(generation); }

std::string SpeechDecoder::nextSearchName() const { return searchName(generation_ + 1); }

// PocketSphinx refuses to change searches during an utterance, so that ends first. generation_
// moves only on success: with "search-1" in use, "search-2" is set before "search-1" is removed,
// while a failure removes "search-2" and leaves that name free for the next attempt.
bool SpeechDecoder::useSearch(const std::string& name) {
  if (inUtterance_) ps_end_utt(decoder_);
  inUtterance_ = false;
  if (ps_set_search(decoder_, name.c_str()) != 0) {
    ps_unset_search(decoder_, name.c_str());
    return false;
  }
  if (generation_ > 0) ps_unset_search(decoder_, searchName(generation_).c_str());
  ++generation_;
  return true;
}

bool SpeechDecoder::spotKeyphrase(const std::string& phrase, double threshold) {
  const std::string name = nextSearchName();
  // The search reads the threshold from the configuration when it is created, so this has to
  // precede ps_set_keyphrase().
  cmd_ln_set_float_r(ps_get_config(decoder_), "-kws_threshold", threshold);
  return ps_set_keyphrase(decoder_, name.c_str(), phrase.c_str()) == 0 && useSearch(name);
}

// The grammar's words must already be in the dictionary, through addWord() for a reader, or
// PocketSphinx refuses the search.
bool SpeechDecoder::readGrammar(const std::string& jsgfText) {
  // What ps_set_jsgf_string does, but freeing the parsed grammar, which 5prealpha leaks.
  jsgf_t* jsgf = jsgf_parse_string(jsgfText.c_str(), nullptr);
  if (jsgf == nullptr) return false;
  jsgf_rule_t* rule = jsgf_get_public_rule(jsgf);
  fsg_model_t* fsg = rule != nullptr ? jsgf_build_fsg(jsgf, rule, ps_get_logmath(decoder_),
                                                      cmd_ln_float32_r(ps_get_config(decoder_), "-lw"))
                                     : nullptr;
  const std::string name = nextSearchName();
  const bool added = fsg != nullptr && ps_set_fsg(decoder_, name.c_str(), fsg) == 0;
  if (fsg != nullptr) fsg_model_free(fsg);  // the search keeps its own reference
  jsgf_grammar_free(jsgf);
  return added && useSearch(name);
}

void SpeechDecoder::restart() {
  if (inUtterance_) ps_end_utt(decoder_);
  // Before the first search there is nothing to decode with, so no utterance is started and the
  // flag stays false.
  inUtterance_ = generation_ > 0 && ps_start_utt(decoder_) == 0;
}

void SpeechDecoder::normaliseAs(const SpeechDecoder& other) {
  cmn_t* from = ps_get_feat(other.decoder_)->cmn_struct;
  cmn_t* to = ps_get_feat(decoder_)->cmn_struct;
  // The buffer has the source's length and is read at the target's, so the two must match.
  if (from == nullptr || to == nullptr || from->veclen != to->veclen) return;
  std::vector<mfcc_t> mean(static_cast<size_t>(from->veclen));
  cmn_live_get(from, mean.data());
  cmn_live_set(to, mean.data());
}

void SpeechDecoder::process(const int16_t* samples, size_t count) {
  if (inUtterance_) ps_process_raw(decoder_, samples, count, FALSE, FALSE);
}

bool SpeechDecoder::inSpeech() const { return ps_get_in_speech(decoder_) != 0; }

std::string SpeechDecoder::hypothesis() const {
  int32 score = 0;
  const char* words = inUtterance_ ? ps_get_hyp(decoder_, &score) : nullptr;
  return words != nullptr ? words : "";
}

std::vector<Segment> SpeechDecoder::segments() const {
  std::vector<Segment> parts;
  if (!inUtterance_) return parts;
  // ps_seg_next() frees the iterator when it reaches the end; leaving this loop early would need
  // ps_seg_free().
  for (ps_seg_t* segment = ps_seg_iter(decoder_); segment != nullptr; segment = ps_seg_next(segment)) {
    Segment part;
    part.word = ps_seg_word(segment);
    ps_seg_frames(segment, &part.firstFrame, &part.lastFrame);
    int32 acoustic = 0;
    int32 language = 0;
    int32 backoff = 0;
    ps_seg_prob(segment, &acoustic, &language, &backoff);
    part.acousticScore = acoustic;
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace ravo::voice
