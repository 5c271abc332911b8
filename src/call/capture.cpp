/*
 * Opens a device for capture: reads its default input configuration, creates the capture state
 * with its ring, wraps on_call_samples in a callback typed to the device's sample format, then
 * builds and starts the stream. Formats other than i16, i32, u16 and f32 fail with a readable
 * text.
 */
#include "call/capture.h"

#include <cstdint>
#include <span>

#include "base/log.h"
#include "call/capture_callback.h"

namespace norv {
namespace {

template <class Sample>
AudioDataCallback callback_for(CaptureState state) {
  // mutable because on_call_samples updates the captured state from one call to the next.
  return [state = std::move(state)](const void* data, std::size_t samples) mutable {
    on_call_samples(state, std::span<const Sample>(static_cast<const Sample*>(data), samples));
  };
}

}  // namespace

Result<Capture> open_capture(const AudioDevice& device) {
  auto config = default_input_config(device);
  if (!config) return error(config.error());

  CaptureState state = make_capture_state(config->channels, config->sample_rate);
  // The ring is shared before state moves into the callback, so the returned Capture reads the
  // ring the callback fills.
  SharedSampleRing queue = state.queue;

  AudioDataCallback on_data;
  switch (config->format) {
    case SampleFormat::i16: on_data = callback_for<std::int16_t>(std::move(state)); break;
    case SampleFormat::i32: on_data = callback_for<std::int32_t>(std::move(state)); break;
    case SampleFormat::u16: on_data = callback_for<std::uint16_t>(std::move(state)); break;
    case SampleFormat::f32: on_data = callback_for<float>(std::move(state)); break;
    default:
      return error("the sound comes as " + std::string(sample_format_name(config->format)) +
                   ", which Norv can't read");
  }
  auto on_error = [](const std::string& text) { log_line("call audio", text); };

  auto stream = build_input_stream(device, *config, std::move(on_data), std::move(on_error));
  if (!stream) return error(stream.error());
  if (auto started = start_stream(*stream); !started) return error(started.error());
  return Capture{std::move(*stream), std::move(queue)};
}

}  // namespace norv
