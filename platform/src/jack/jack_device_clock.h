#pragma once
// The device clock a live stream hands its renderer: the frame at each period's first frame, in
// 64 bits, with the periods the server dropped counted in.
//
// It starts at the server's frame time and counts the periods from there itself. jack_nframes_t
// is 32 bits and wraps after about a day at 48 kHz, and jackd2's frame time moves by a period per
// cycle it runs, whatever the wall clock did, so periods lost while the server (or the machine)
// was held do not show in it; worse, a client cycle that runs late can read the next cycle's
// frame time, so it may step by two periods and then by none. What shows a loss is the wall
// clock: a cycle that began more than a period after the one before, followed by the server's
// xrun notice. A late cycle opens a window of a few cycles, and an xrun reported within it adds
// the wall-clock time the count did not cover, in whole periods. (A late cycle without an xrun
// lost nothing: the device's buffer covered it.)
//
// Threads: the real-time thread alone; no allocation, lock or system call.
#include <jack/jack.h>

#include <cmath>
#include <cstdint>

namespace ravo::platform::jack {

class JackDeviceClock {
public:
  // Cycles a late cycle's window stays open for the xrun notice, which the server's notification
  // thread delivers a period or two after the cycle that came late.
  static constexpr uint32_t kXrunWindow = 16;

  // The device frame at the first frame of the period now beginning. `frameTime` is
  // jack_last_frame_time (read on the first call only), `frames` the period, `nowMicros`
  // jack_get_time, `xruns` the xruns reported so far.
  uint64_t tick(jack_nframes_t frameTime, jack_nframes_t frames, jack_time_t nowMicros, jack_nframes_t rate,
                uint64_t xruns) noexcept {
    if (!started_) {
      started_ = true;
      frame_ = frameTime;
    } else {
      frame_ += lastFrames_;
      const double elapsed = static_cast<double>(nowMicros - lastMicros_) * rate / kMicrosPerSecond;
      const double uncovered = elapsed - static_cast<double>(lastFrames_);
      if (uncovered >= static_cast<double>(frames)) windowLeft_ = kXrunWindow;
      if (windowLeft_ > 0) {
        // Cycles the server runs back to back to catch up are counted against the late one.
        uncovered_ += uncovered;
        --windowLeft_;
        if (xruns != xrunsSeen_ && frames > 0) {
          const double periods = std::floor(uncovered_ / frames + 0.5);
          if (periods >= 1.0) frame_ += static_cast<uint64_t>(periods) * frames;
          windowLeft_ = 0;
        }
        if (windowLeft_ == 0) uncovered_ = 0.0;
      }
    }
    lastFrames_ = frames;
    lastMicros_ = nowMicros;
    xrunsSeen_ = xruns;
    return frame_;
  }

private:
  static constexpr double kMicrosPerSecond = 1e6;

  bool started_ = false;
  jack_nframes_t lastFrames_ = 0;
  jack_time_t lastMicros_ = 0;
  uint64_t xrunsSeen_ = 0;
  uint64_t frame_ = 0;
  uint32_t windowLeft_ = 0;
  double uncovered_ = 0.0;  // frames of wall-clock time the frame time did not move by, in the window
};

}  // namespace ravo::platform::jack
