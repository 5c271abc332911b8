// Our small audio capture host over libpulse (a PulseAudio-protocol sound server:
// PulseAudio, or PipeWire's PulseAudio service) and ALSA (when no server answers).
// It offers only what call recording needs: default devices, the input list, names,
// default configurations and input streams. Callable from any thread; a stream's
// callbacks run on the host's own thread for that stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

enum class SampleFormat {
  i8,
  i16,
  i24,
  i32,
  i64,
  u8,
  u16,
  u24,
  u32,
  u64,
  f32,
  f64,
  dsdu8,
  dsdu16,
  dsdu32,
};

// The format's short name: "i16", "f32", "dsdu8" ...
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::i16;
};

enum class AudioBackend { pulse, alsa };

struct PulseLink;  // one connection to the sound server (audio_pulse.cpp)

// A host: the sound server (holding its connection) or ALSA.
struct AudioHost {
  AudioBackend backend = AudioBackend::alsa;
  std::shared_ptr<PulseLink> pulse;
};

// A device of a host: a source or sink by its name, or an ALSA PCM by its name.
struct AudioDevice {
  AudioBackend backend = AudioBackend::alsa;
  std::string id;
  std::shared_ptr<PulseLink> pulse;
};

// Receives one block of interleaved samples in the stream's format; `samples` counts
// samples, not frames or bytes.
using AudioDataCallback = std::function<void(const void* data, std::size_t samples)>;
using AudioErrorCallback = std::function<void(const std::string& text)>;

struct PulseInputStream;  // audio_pulse.cpp
struct AlsaInputStream;   // audio_alsa.cpp
struct PulseStreamDeleter {
  void operator()(PulseInputStream* stream) const;
};
struct AlsaStreamDeleter {
  void operator()(AlsaInputStream* stream) const;
};

// An input stream; it captures once started and stops when dropped. Exactly one of the
// two pointers is set.
struct InputStream {
  std::unique_ptr<PulseInputStream, PulseStreamDeleter> pulse;
  std::unique_ptr<AlsaInputStream, AlsaStreamDeleter> alsa;
};

Status start_stream(InputStream& stream);

// The sound server's host; fails when no PulseAudio-protocol server answers.
Result<AudioHost> pulse_host();
// ALSA only.
AudioHost alsa_host();
// The sound server when one answers, otherwise ALSA.
AudioHost default_host();

std::optional<AudioDevice> default_input_device(const AudioHost& host);
std::optional<AudioDevice> default_output_device(const AudioHost& host);
Result<std::vector<AudioDevice>> input_devices(const AudioHost& host);

Result<std::string> device_name(const AudioDevice& device);
Result<StreamConfig> default_input_config(const AudioDevice& device);

Result<InputStream> build_input_stream(const AudioDevice& device, const StreamConfig& config,
                                       AudioDataCallback on_data, AudioErrorCallback on_error);

}  // namespace norv
