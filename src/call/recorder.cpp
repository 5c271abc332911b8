/*
 * Opens both audio sides and runs the chunk loop on the recorder thread. The microphone is the
 * default host's default input. The speaker is the monitor of the sound server's default sink.
 * start_report turns the two open errors into the one report, which is sent before any chunk. The
 * loop runs only when at least one side opened.
 */
#include "call/recorder.h"

#include <optional>

#include "audio/audio_host.h"
#include "call/capture.h"
#include "call/chunk_loop.h"

namespace norv {
namespace {

Result<Capture> open_microphone() {
  const AudioHost host = default_host();
  auto device = default_input_device(host);
  if (!device) return error("there's no microphone");
  return open_capture(*device);
}

// The speaker is the monitor of the sound server's default sink.
Result<Capture> open_speaker() {
  auto host = pulse_host();
  if (!host) return error("PulseAudio or PipeWire isn't running");
  auto sink = default_output_device(*host);
  if (!sink) return error("there's no speaker to record");
  auto sink_name = device_name(*sink);
  if (!sink_name) return error(sink_name.error());
  // The monitor is matched by exact name against the input devices; a device whose name can't be
  // read is skipped.
  const std::string monitor = *sink_name + ".monitor";

  auto inputs = input_devices(*host);
  if (!inputs) return error(inputs.error());
  for (const auto& device : *inputs) {
    auto name = device_name(device);
    if (name && *name == monitor) return open_capture(device);
  }
  return error("the speaker has no monitor to record");
}

std::optional<std::string> error_of(const Result<Capture>& capture) {
  if (capture) return std::nullopt;
  return capture.error();
}

}  // namespace

RecorderStart start_report(const std::optional<std::string>& microphone_error,
                           const std::optional<std::string>& speaker_error) {
  // Only both sides missing is an error. One missing gives success with a warning; none missing
  // gives success with no text.
  if (microphone_error && speaker_error) {
    return error("Norv can't hear this computer: " + *speaker_error + ", and " + *microphone_error +
                 ".");
  }
  if (speaker_error) {
    return std::optional<std::string>("Norv can't record the others in the call (" +
                                      *speaker_error + "), so only your side is in the notes.");
  }
  if (microphone_error) {
    return std::optional<std::string>("Norv can't use the microphone (" + *microphone_error +
                                      "), so only the others in the call are in the notes.");
  }
  return std::optional<std::string>();
}

void run_recorder(StartSender start, std::shared_ptr<std::atomic<bool>> stop, ChunkSender chunks) {
  Result<Capture> microphone = open_microphone();
  Result<Capture> speaker = open_speaker();

  RecorderStart report = start_report(error_of(microphone), error_of(speaker));
  const bool failed = !report.ok();
  start.send(std::move(report));  // nobody waiting any more is fine
  if (failed) return;

  ChunkSources sources;
  // Without a microphone the speaker ring becomes primary with no secondary, and silence fill
  // keeps the parts in step with time.
  sources.primary = microphone ? microphone->queue : speaker->queue;
  sources.secondary = microphone && speaker ? speaker->queue : nullptr;
  sources.microphone_missing = !microphone.ok();
  run_chunk_loop(sources, *stop, chunks, system_recorder_clock());
}

}  // namespace norv
