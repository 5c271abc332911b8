// Opening one side of a call: a capture stream on an audio device, feeding its own
// SampleRing through the capture callback.
#pragma once

#include <string>

#include "audio/audio_host.h"
#include "base/result.h"
#include "call/sample_ring.h"

namespace norv {

// A running capture: it captures while held and stops when dropped.
struct Capture {
  InputStream stream;
  SharedSampleRing queue;
};

// Opens `device` in its own default configuration. Errors are short texts that the
// start report puts in its placeholders, e.g. "the sound comes as i24, which Norv can't read".
Result<Capture> open_capture(const AudioDevice& device);

}  // namespace norv
