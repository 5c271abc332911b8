// The two backends behind audio_host.h; only audio_host.cpp dispatches to them.
#pragma once

#include "audio/audio_host.h"

namespace norv::pulse_backend {

// Each sound-server call takes the link made by connect; build_stream keeps a shared hold on it,
// so the loop outlives the stream.
Result<std::shared_ptr<PulseLink>> connect();
std::optional<std::string> default_source(PulseLink& link);
std::optional<std::string> default_sink(PulseLink& link);
Result<std::vector<std::string>> source_names(PulseLink& link);
Result<StreamConfig> source_config(PulseLink& link, const std::string& name);
Result<InputStream> build_stream(std::shared_ptr<PulseLink> link, const std::string& source,
                                 const StreamConfig& config, AudioDataCallback on_data,
                                 AudioErrorCallback on_error);
Status start_stream(PulseInputStream& stream);

}  // namespace norv::pulse_backend

namespace norv::alsa_backend {

// ALSA calls take no link: devices are named by their PCM names, and device_config and
// build_stream open the PCM themselves.
std::optional<std::string> default_capture_device();
Result<std::vector<std::string>> capture_device_names();
Result<StreamConfig> device_config(const std::string& name);
Result<InputStream> build_stream(const std::string& name, const StreamConfig& config,
                                 AudioDataCallback on_data, AudioErrorCallback on_error);
// Starts the worker thread that reads the prepared PCM; a second call does nothing.
Status start_stream(AlsaInputStream& stream);

}  // namespace norv::alsa_backend
