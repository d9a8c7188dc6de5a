// VoiceListener: the worker that opens the voice input, drains its ring into the recognizer and
// watches the device.
#include "voice_listener.h"

#include "ravo/voice/speech_resampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace ravo::service {

namespace {

using Clock = std::chrono::steady_clock;

// How often the ring is drained: short against the command latency, long against the work.
constexpr auto kReadPeriod = std::chrono::milliseconds(20);
// How often the device is looked for, and a gone server tried again.
constexpr auto kCheckPeriod = std::chrono::milliseconds(200);
// Tested only inside the 200 ms check, so an attempt falls on the first check after the second has
// passed.
constexpr auto kReopenPeriod = std::chrono::seconds(1);
// How often the words to listen for are asked again (a tone saved meanwhile becomes sayable).
constexpr auto kVocabularyPeriod = std::chrono::seconds(5);
// The meter's window.
constexpr auto kLevelWindow = std::chrono::milliseconds(100);
// The meter's floor, where silence shows.
constexpr double kLevelFloorDb = -90.0;
// In samples: at 48 kHz one 20 ms period brings 960, so a single read normally empties the ring.
constexpr size_t kReadBlock = 4096;

// Lets `listenFor` leave the recognizer alone when the periodic question brings back the same
// words.
bool sameVocabulary(const voice::CommandVocabulary& a, const voice::CommandVocabulary& b) {
  return a.wakeName == b.wakeName && a.toneNames == b.toneNames;
}

}  // namespace

// The thread starts inside the initialiser list; `worker_` is declared last so that every member
// `run` touches already exists.
VoiceListener::VoiceListener(ListenerEvents& events, voice::SpeechModel model)
    : events_(events), model_(std::move(model)), worker_([this] { run(); }) {}

VoiceListener::~VoiceListener() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the worker cannot test its wait condition, miss this and then sleep
    // through the notification.
    quitting_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void VoiceListener::open(const platform::MicrophoneInput& input) {
  {
    std::lock_guard lock(mutex_);
    // There is one slot, not a queue: a later request replaces one the worker has not taken yet,
    // so open followed quickly by close may only close.
    request_ = Request::open;
    requested_ = input;
  }
  wake_.notify_all();
}

void VoiceListener::close() {
  {
    std::lock_guard lock(mutex_);
    request_ = Request::close;
  }
  wake_.notify_all();
}

void VoiceListener::setRecognising(bool recognising) { recognising_.store(recognising); }

std::optional<double> VoiceListener::levelDb() const {
  if (!levelValid_.load()) return std::nullopt;
  const float peak = peak_.load();
  // A peak of 0.5 gives 20 * log10(0.5), about -6 dB. Zero has no finite logarithm and takes the
  // floor directly.
  return peak > 0.0f ? std::max(kLevelFloorDb, 20.0 * std::log10(double(peak))) : kLevelFloorDb;
}

void VoiceListener::run() {
  auto lastCheck = Clock::now();
  auto lastReopen = Clock::now();
  auto lastVocabulary = Clock::now();
  for (;;) {
    Request request = Request::none;
    platform::MicrophoneInput input;
    {
      std::unique_lock lock(mutex_);
      const bool capturing = input_.has_value();
      const auto ready = [this] { return quitting_ || request_ != Request::none; };
      // `input_` stays set while a lost device is awaited, so the timed wait also keeps the
      // recovery attempts going. With no input the worker sleeps until a request or the destructor
      // wakes it.
      if (capturing) {
        wake_.wait_for(lock, kReadPeriod, ready);
      } else {
        wake_.wait(lock, ready);
      }
      if (quitting_) break;
      // Taken and cleared under the lock, then carried out after it is released: opening a device
      // can be slow, and callers of `open` and `close` must not wait for it.
      request = std::exchange(request_, Request::none);
      input = requested_;
    }
    if (request == Request::open) openNow(input);
    if (request == Request::close) closeNow(true);
    if (!input_) continue;

    const auto now = Clock::now();
    if (microphone_) listen();
    if (now - lastCheck >= kCheckPeriod) {
      lastCheck = now;
      events_.captureTick();
      const platform::MicrophoneLink link = microphone_ ? microphone_->check() : platform::MicrophoneLink::serverGone;
      if (link == platform::MicrophoneLink::serverGone && microphone_) {
        microphone_.reset();  // its client died with the server; a new one is opened once it is back
        microphoneOpen_.store(false);
      }
      // `lost_` limits the owner to one deviceLost per disappearance, however many checks fail
      // after it.
      if (link != platform::MicrophoneLink::connected && !lost_) {
        lost_ = true;
        levelValid_.store(false);
        events_.deviceLost();
      }
      if (!microphone_ && now - lastReopen >= kReopenPeriod) {
        lastReopen = now;
        std::string error;
        // A failed attempt is not reported, as the owner already knows the device is lost; the
        // next one follows until `close` clears `input_`.
        microphone_ = platform::JackMicrophone::open(*input_, &error);
        if (microphone_) {
          // The returned server may run at another sample rate, so the old resampler cannot be
          // kept.
          resampler_ = voice::SpeechResampler::create(microphone_->sampleRate());
          microphoneOpen_.store(true);
        }
      }
      // Asked afresh because `link` predates a reopening just above. It also covers a device that
      // returns while the server, and so `microphone_`, stayed alive.
      if (microphone_ && lost_ && microphone_->check() == platform::MicrophoneLink::connected) {
        lost_ = false;
        events_.deviceBack();
      }
    }
    if (recognizer_ && now - lastVocabulary >= kVocabularyPeriod) {
      lastVocabulary = now;
      listenFor(events_.vocabulary());
    }
  }
  // The owner is going away: the microphone closes without a word to it.
  closeNow(false);
}

void VoiceListener::openNow(const platform::MicrophoneInput& input) {
  if (microphone_ || input_) {
    microphone_.reset();
    input_.reset();
    microphoneOpen_.store(false);
  }
  std::string error;
  const voice::CommandVocabulary vocabulary = events_.vocabulary();
  // The recognizer is built at the first open and outlives `closeNow`, so later opens only update
  // its words.
  if (!recognizer_) {
    recognizer_ = voice::CommandRecognizer::create(model_, vocabulary, &error);
    if (!recognizer_) {
      events_.captureFailed(error);
      return;
    }
    vocabulary_ = vocabulary;
  } else if (!listenFor(vocabulary, &error)) {
    events_.captureFailed(error);
    return;
  }
  microphone_ = platform::JackMicrophone::open(input, &error);
  if (!microphone_) {
    events_.captureFailed(error);
    return;
  }
  resampler_ = voice::SpeechResampler::create(microphone_->sampleRate(), &error);
  if (!resampler_) {
    microphone_.reset();
    events_.captureFailed(error);
    return;
  }
  // Set only once everything has succeeded: after a failure it stays empty and the worker goes
  // back to sleep.
  input_ = input;
  lost_ = false;
  levelValid_.store(false);
  microphoneOpen_.store(true);
  events_.captureOpened();
}

// Needs an existing `recognizer_`. `vocabulary_` changes only on success, so refused words still
// differ and are tried again at the next question.
bool VoiceListener::listenFor(const voice::CommandVocabulary& vocabulary, std::string* error) {
  if (sameVocabulary(vocabulary, vocabulary_)) return true;
  if (!recognizer_->setVocabulary(vocabulary, error)) return false;
  vocabulary_ = vocabulary;
  return true;
}

void VoiceListener::closeNow(bool tell) {
  // Judged by `input_` rather than `microphone_`, so closing while a lost device is awaited is
  // still announced.
  const bool wasOpen = input_.has_value();
  microphone_.reset();
  input_.reset();
  resampler_.reset();
  lost_ = false;
  microphoneOpen_.store(false);
  levelValid_.store(false);
  if (wasOpen && tell) events_.captureClosed();
}

void VoiceListener::listen() {
  block_.resize(kReadBlock);
  speech_.clear();
  float peak = 0.0f;
  size_t count = 0;
  while ((count = microphone_->read(block_.data(), block_.size())) > 0) {
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(block_[i]));
    // Samples are read even when not recognising, which keeps the ring drained and the meter
    // moving; `speech_` then stays empty and no command is heard.
    if (recognising_.load() && resampler_) resampler_->process(block_.data(), count, speech_);
  }
  // The meter shows each window's peak for the window's length.
  windowPeak_ = std::max(windowPeak_, peak);
  if (Clock::now() - windowStart_ >= kLevelWindow) {
    peak_.store(windowPeak_);
    levelValid_.store(true);
    windowPeak_ = 0.0f;
    windowStart_ = Clock::now();
  }
  if (speech_.empty() || !recognizer_) return;
  recognizer_->feed(speech_.data(), speech_.size());
  while (auto command = recognizer_->takeCommand()) events_.heard(*command);
}

}  // namespace ravo::service
