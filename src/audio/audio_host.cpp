/*
 * Sends each audio-host call to the sound-server backend or the ALSA backend, chosen by the host's
 * or device's backend tag. Sound-server hosts carry a shared connection, and every device made
 * from such a host shares it; ALSA hosts and devices carry none. default_host tries the sound
 * server first and falls back to ALSA when connecting fails. A stream is built for one device and
 * started through whichever of its two pointers is set.
 */
#include "audio/audio_host.h"

#include "audio/audio_backends.h"

namespace norv {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return "i8";
    case SampleFormat::i16: return "i16";
    case SampleFormat::i24: return "i24";
    case SampleFormat::i32: return "i32";
    case SampleFormat::i64: return "i64";
    case SampleFormat::u8: return "u8";
    case SampleFormat::u16: return "u16";
    case SampleFormat::u24: return "u24";
    case SampleFormat::u32: return "u32";
    case SampleFormat::u64: return "u64";
    case SampleFormat::f32: return "f32";
    case SampleFormat::f64: return "f64";
    case SampleFormat::dsdu8: return "dsdu8";
    case SampleFormat::dsdu16: return "dsdu16";
    case SampleFormat::dsdu32: return "dsdu32";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

Status start_stream(InputStream& stream) {
  if (stream.pulse) return pulse_backend::start_stream(*stream.pulse);
  if (stream.alsa) return alsa_backend::start_stream(*stream.alsa);
  // A default-constructed InputStream holds neither pointer.
  return error("the stream was never built");
}

Result<AudioHost> pulse_host() {
  auto link = pulse_backend::connect();
  if (!link) return error(link.error());
  return AudioHost{AudioBackend::pulse, std::move(*link)};
}

// ALSA needs no connection, so the link is null.
AudioHost alsa_host() { return AudioHost{AudioBackend::alsa, nullptr}; }

AudioHost default_host() {
  auto pulse = pulse_host();
  // Any connection failure, including no server at all, falls back to ALSA, and its error text is
  // dropped.
  if (pulse) return std::move(*pulse);
  return alsa_host();
}

std::optional<AudioDevice> default_input_device(const AudioHost& host) {
  // A sound-server host always holds a link here, because pulse_host returns one only after
  // connect succeeded.
  auto name = host.backend == AudioBackend::pulse ? pulse_backend::default_source(*host.pulse)
                                                  : alsa_backend::default_capture_device();
  if (!name) return std::nullopt;
  return AudioDevice{host.backend, std::move(*name), host.pulse};
}

std::optional<AudioDevice> default_output_device(const AudioHost& host) {
  // ALSA's output side is never used: the speaker is always recorded through the server.
  if (host.backend != AudioBackend::pulse) return std::nullopt;
  auto name = pulse_backend::default_sink(*host.pulse);
  if (!name) return std::nullopt;
  return AudioDevice{host.backend, std::move(*name), host.pulse};
}

Result<std::vector<AudioDevice>> input_devices(const AudioHost& host) {
  auto names = host.backend == AudioBackend::pulse ? pulse_backend::source_names(*host.pulse)
                                                   : alsa_backend::capture_device_names();
  if (!names) return error(names.error());
  std::vector<AudioDevice> devices;
  // Each device shares the host's link, which keeps the connection alive for as long as any device
  // holds it.
  for (auto& name : *names)
    devices.push_back(AudioDevice{host.backend, std::move(name), host.pulse});
  return devices;
}

Result<std::string> device_name(const AudioDevice& device) {
  // The id also serves as the device's name.
  if (device.id.empty()) return error("the device has no name");
  return device.id;
}

Result<StreamConfig> default_input_config(const AudioDevice& device) {
  if (device.backend == AudioBackend::pulse) {
    return pulse_backend::source_config(*device.pulse, device.id);
  }
  return alsa_backend::device_config(device.id);
}

Result<InputStream> build_input_stream(const AudioDevice& device, const StreamConfig& config,
                                       AudioDataCallback on_data, AudioErrorCallback on_error) {
  if (device.backend == AudioBackend::pulse) {
    return pulse_backend::build_stream(device.pulse, device.id, config, std::move(on_data),
                                       std::move(on_error));
  }
  return alsa_backend::build_stream(device.id, config, std::move(on_data), std::move(on_error));
}

}  // namespace norv
