#pragma once
// The microphone side of the voice companion: on request it opens the chosen voice input, feeds
// what it captures (at 16 kHz) to the command recognizer, measures its level for the meter, and
// follows the device when it vanishes and returns. Nothing is opened before `open`.
//
// Threads: the requests may come from any thread and never wait for the microphone; one worker
// thread of the listener's own opens, reads, recognises and calls the owner's `ListenerEvents`,
// one call at a time. No event is delivered once the destructor has returned.
#include "ravo/platform/jack_microphone.h"
#include "ravo/voice/command_recognizer.h"
#include "ravo/voice/speech_resampler.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ravo::service {

// What the listener tells its owner, on its worker thread.
class ListenerEvents {
public:
  virtual ~ListenerEvents() = default;
  virtual void captureOpened() = 0;
  virtual void captureFailed(const std::string& reason) = 0;
  virtual void deviceLost() = 0;
  virtual void deviceBack() = 0;
  virtual void captureClosed() = 0;
  // About five times a second while the microphone is open.
  virtual void captureTick() = 0;
  virtual void heard(const voice::VoiceCommand& command) = 0;
  // The name and tone names to listen for, asked at every open and every few seconds after.
  virtual voice::CommandVocabulary vocabulary() = 0;
};

class VoiceListener {
public:
  VoiceListener(ListenerEvents& events, voice::SpeechModel model);
  ~VoiceListener();
  VoiceListener(const VoiceListener&) = delete;
  VoiceListener& operator=(const VoiceListener&) = delete;

  // Opens `input` (closing another one first); captureOpened or captureFailed follows.
  void open(const platform::MicrophoneInput& input);
  // captureClosed follows, also when the microphone was waiting to come back.
  void close();
  // Off during the level test: the meter runs, commands are not acted on.
  void setRecognising(bool recognising);

  // The peak of the latest tenth of a second in dB below full scale; nothing while closed.
  std::optional<double> levelDb() const;
  bool microphoneOpen() const { return microphoneOpen_.load(); }

private:
  enum class Request { none, open, close };
  void run();
  void openNow(const platform::MicrophoneInput& input);
  void closeNow(bool tell);
  void listen();
  // Listens for `vocabulary` from now on; false (the old words kept) when it cannot be said.
  bool listenFor(const voice::CommandVocabulary& vocabulary, std::string* error = nullptr);

  ListenerEvents& events_;
  voice::SpeechModel model_;

  std::mutex mutex_;
  std::condition_variable wake_;
  Request request_ = Request::none;
  platform::MicrophoneInput requested_;
  bool quitting_ = false;

  // The worker's own.
  std::unique_ptr<platform::JackMicrophone> microphone_;
  std::optional<voice::SpeechResampler> resampler_;
  std::optional<voice::CommandRecognizer> recognizer_;
  voice::CommandVocabulary vocabulary_;
  std::vector<float> block_;
  std::vector<int16_t> speech_;
  std::chrono::steady_clock::time_point windowStart_{};
  float windowPeak_ = 0.0f;
  std::optional<platform::MicrophoneInput> input_;  // open, or waiting to come back
  bool lost_ = false;

  std::atomic<bool> recognising_{true};
  std::atomic<bool> microphoneOpen_{false};
  std::atomic<bool> levelValid_{false};
  std::atomic<float> peak_{0.0f};
  std::thread worker_;
};

}  // namespace ravo::service
