// Takes: four captured streams written to WAV files in a take folder, and take.json saying
// whether the take is complete.
#include "failure.h"
#include "request_failures.h"
#include "song_host.h"

#include "ravo/atomic_file.h"
#include "ravo/identifier.h"

#include <algorithm>
#include <filesystem>

namespace ravo::song {

namespace {
// Moves captured audio from the kernel to four WAV files and closes each take with a JSON record.
// beginRecording opens the files and turns capture on, drain empties the kernel's rows while the
// song runs, and finishRecording stops capture, writes out the rest and saves the record.
// captureError ties them together: any step can set it, and a take counts as complete only if it
// is still empty at the end.
constexpr const char* kOverflowMessage = "Recording overflow or non-finite audio; take is incomplete.";
constexpr const char* kGapMessage = "Recording timestamp gap; take is incomplete.";
constexpr const char* kFinishPrefix = "Could not finish writing the take: ";
constexpr const char* kAlignMessage = "Recorded streams do not align; take is incomplete.";
constexpr const char* kMetadataPrefix = "Could not save take metadata: ";
constexpr const char* kMetadataNotSerialisable = "The take record could not be serialised.";
constexpr const char* kSourceDescription =
    "dry, processed guitar, session mix and backing; physical input latency is not calibrated";
constexpr const char* kStreamNames[RV_ROWS] = {"dry", "guitar", "mix", "backing"};

std::filesystem::path takeFolder(const std::string& songFolder, const std::string& id) {
  return std::filesystem::path(songFolder) / "takes" / id;
}
}  // namespace

void SongHost::beginRecording() {
  if (!folder || !kernel) throw Failure(kSongUnavailableMessage);
  const std::string id = newIdentifier();
  const auto path = takeFolder(*folder, id);
  if (auto error = createFolders(path.string(), 0700)) throw Failure(*error);

  files.clear();
  recordBuffer.reset();
  takeID = id;
  firstFrames.fill(std::nullopt);
  written.fill(0);
  captureError.reset();
  events.clear();

  for (const char* stream : kStreamNames) files.emplace_back((path / (std::string(stream) + ".wav")).string());
  recordBuffer.emplace();
  // Capture starts last, when the files and the transfer buffer exist; drain returns at once
  // without them.
  rv_record(kernel, 1);
}

// Empties each row completely on every call, so that the kernel has room for what comes next. An
// overflow or a gap marks the take incomplete but does not stop the writing.
void SongHost::drain() {
  if (!kernel || !recordBuffer || files.empty()) return;
  if (rv_overflows(kernel) != 0) captureError = kOverflowMessage;
  const int64_t played = playedLength();
  TransferBuffer& buffer = *recordBuffer;
  for (uint32_t row = 0; row < RV_ROWS; ++row) {
    for (;;) {
      int64_t first = 0;
      const int32_t n = rv_read(kernel, row, TransferBuffer::kFrames, buffer.first.data(), buffer.second.data(), &first);
      if (n <= 0) break;
      // `continue` and not `break`: the late frames must still be read out of the row.
      if (first >= played) continue;  // beyond the played length: never written
      if (!firstFrames[row]) {
        firstFrames[row] = first;
      } else if (first != *firstFrames[row] + files[row].framesGiven()) {
        captureError = kGapMessage;
      }
      // Cuts the block that crosses the end: with 1,000 frames to play, a 512-frame block starting
      // at 768 keeps 232.
      const int64_t k = std::clamp<int64_t>(played - first, 0, n);
      if (k == 0) continue;
      for (int64_t i = 0; i < k; ++i) {
        buffer.interleaved[2 * i] = buffer.first[i];
        buffer.interleaved[2 * i + 1] = buffer.second[i];
      }
      files[row].write(buffer.interleaved.data(), k);
    }
  }
}

void SongHost::flushTake() {
  drain();
  for (auto& file : files) file.flush();
}

void SongHost::countStoredFrames() {
  for (size_t row = 0; row < RV_ROWS; ++row) {
    written[row] = row < files.size() ? files[row].framesStored() : 0;
    // A stream with nothing stored has no first frame, which the take record shows as null.
    if (written[row] == 0) firstFrames[row].reset();
  }
}

// Does nothing without a take in progress, and clears takeID on the way, so a second call has no
// effect. Capture is switched off before the last drain, so that nothing new is recorded behind
// it.
void SongHost::finishRecording() {
  if (!takeID || !folder) return;
  if (kernel) rv_record(kernel, 0);
  try {
    flushTake();
  } catch (const Failure& failure) {
    // A write error does not end the function: the take still gets its record, with this text as
    // the reason it is incomplete.
    captureError = kFinishPrefix + failure.message;
  }
  // The counts come from the writers, so they must be taken before files.clear() destroys them.
  countStoredFrames();
  const std::string id = *takeID;
  files.clear();
  recordBuffer.reset();
  takeID.reset();

  // All four streams must hold the same number of frames, more than zero, and begin at frame 0. An
  // empty first frame compares unequal to 0 and fails the test as well.
  const bool aligned = std::all_of(written.begin(), written.end(), [&](int64_t w) { return w == written[0] && w > 0; }) &&
                       std::all_of(firstFrames.begin(), firstFrames.end(), [](const auto& f) { return f == 0; });
  // An earlier error says more about the cause, so it is kept.
  if (!aligned && !captureError) captureError = kAlignMessage;

  lastTake = takeRecord(id);
  std::optional<std::string> error;
  std::string text;
  try {
    text = lastTake->dump(2) + "\n";  // indented; keys come out sorted
  } catch (const Json::exception&) {
    error = kMetadataNotSerialisable;
  }
  if (!error) error = writeFileAtomically((takeFolder(*folder, id) / "take.json").string(), text, 0600);
  // The file could not be saved, so the record in memory is corrected before the error is raised.
  if (error) {
    (*lastTake)["complete"] = false;
    (*lastTake)["error"] = kMetadataPrefix + *error;
    throw Failure(*error);
  }
}

Json SongHost::takeRecord(const std::string& id) const {
  Json firsts = Json::array();
  for (const auto& f : firstFrames) firsts.push_back(f ? Json(*f) : Json(nullptr));
  return Json{
      {"id", id},
      {"schema", 1},
      {"sample_rate", kSampleRate},
      {"frames", Json::array({written[0], written[1], written[2], written[3]})},
      {"first_frames", firsts},
      {"complete", !captureError.has_value()},
      {"error", captureError ? Json(*captureError) : Json(nullptr)},
      {"events", events},
      {"start_frame", startFrame},
      {"end_frame", endFrame},
      {"loop_start", loopStart},
      {"loop_end", loopEnd},
      {"repeats", repeats},
      {"count_in_frames", countIn},
      {"source", kSourceDescription},
  };
}

}  // namespace ravo::song
