// The ALSA side of the audio host, used for the microphone when no sound server answers.
// Each stream reads on a worker thread of its own, waking at least every 100 ms so that
// dropping the stream stops it promptly.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_backends.h"

namespace norv {

namespace {

// snd_pcm_wait blocks at most this long, so read_loop notices `stopping` within about this time.
constexpr int WAKE_MS = 100;
constexpr unsigned BLOCK_MS = 20;  // one period: what each data callback receives

std::string alsa_text(int code) { return snd_strerror(code); }

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own complaints to standard error; ours are reported as values instead.
void quiet_alsa_errors() {
  // call_once lets any thread install the silent handler exactly once without racing.
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_message); });
}

struct FormatChoice {
  snd_pcm_format_t alsa;
  SampleFormat format;
};

// Tried in this order when a device's default configuration is read: the readable formats
// first, then the others only so that the device's format can be named.
constexpr std::array FORMATS = {
    FormatChoice{SND_PCM_FORMAT_S16, SampleFormat::i16},
    FormatChoice{SND_PCM_FORMAT_S32, SampleFormat::i32},
    FormatChoice{SND_PCM_FORMAT_FLOAT, SampleFormat::f32},
    FormatChoice{SND_PCM_FORMAT_U16, SampleFormat::u16},
    FormatChoice{SND_PCM_FORMAT_S24, SampleFormat::i24},
    FormatChoice{SND_PCM_FORMAT_S24_3LE, SampleFormat::i24},
    FormatChoice{SND_PCM_FORMAT_U24, SampleFormat::u24},
    FormatChoice{SND_PCM_FORMAT_U32, SampleFormat::u32},
    FormatChoice{SND_PCM_FORMAT_S8, SampleFormat::i8},
    FormatChoice{SND_PCM_FORMAT_U8, SampleFormat::u8},
    FormatChoice{SND_PCM_FORMAT_FLOAT64, SampleFormat::f64},
    FormatChoice{SND_PCM_FORMAT_DSD_U8, SampleFormat::dsdu8},
    FormatChoice{SND_PCM_FORMAT_DSD_U16_LE, SampleFormat::dsdu16},
    FormatChoice{SND_PCM_FORMAT_DSD_U32_LE, SampleFormat::dsdu32},
};

// Maps back to the first ALSA format in FORMATS with this format, so i24 gives SND_PCM_FORMAT_S24
// and never S24_3LE; formats absent from the table, such as i64 and u64, give none.
std::optional<snd_pcm_format_t> alsa_format(SampleFormat format) {
  for (const auto& choice : FORMATS) {
    if (choice.format == format) return choice.alsa;
  }
  return std::nullopt;
}

// Closes the PCM unless `pcm` was set to null to take ownership, which build_stream does once
// set-up succeeds; every early error return therefore closes the device.
struct PcmHandle {
  snd_pcm_t* pcm = nullptr;
  ~PcmHandle() {
    if (pcm) snd_pcm_close(pcm);
  }
};

Result<void> open_capture_pcm(PcmHandle& handle, const std::string& name) {
  quiet_alsa_errors();
  // Non-blocking, so that a device held by another program fails at once.
  const int rc = snd_pcm_open(&handle.pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (rc < 0) {
    // Cleared so that PcmHandle's destructor never closes a handle that failed to open.
    handle.pcm = nullptr;
    return error("ALSA couldn't open \"" + name + "\": " + alsa_text(rc));
  }
  return {};
}

}  // namespace

// One capture: the worker runs read_loop over `pcm` until `stopping` is set, and AlsaStreamDeleter
// joins it before closing `pcm`, so the loop never reads a closed device.
struct AlsaInputStream {
  snd_pcm_t* pcm = nullptr;
  std::size_t frame_bytes = 0;
  unsigned channels = 0;
  snd_pcm_uframes_t period = 0;
  AudioDataCallback on_data;
  AudioErrorCallback on_error;
  std::atomic<bool> stopping{false};
  std::thread worker;
};

namespace {

void report(AlsaInputStream& self, const std::string& text) {
  if (self.on_error) self.on_error(text);
}

void read_loop(AlsaInputStream* self) {
  // One period of bytes; for example, 960 frames × 2 channels × 2 bytes = 3840 bytes for 48 kHz
  // stereo i16.
  std::vector<std::uint8_t> block(self->period * self->frame_bytes);
  while (!self->stopping.load()) {
    // A return of 0 is a timeout, so the loop re-checks `stopping` at least every WAKE_MS; a
    // negative value is an error and goes through the same recovery as a failed read.
    const int ready = snd_pcm_wait(self->pcm, WAKE_MS);
    if (ready == 0) continue;
    snd_pcm_sframes_t frames =
        ready < 0 ? ready : snd_pcm_readi(self->pcm, block.data(), self->period);
    // The device was opened non-blocking, so a read can find no data even after a wake; that is
    // not an error.
    if (frames == -EAGAIN) continue;
    if (frames < 0) {
      // -EPIPE is an overrun: it is reported and then recovered from like any other error
      // snd_pcm_recover can handle.
      if (frames == -EPIPE) report(*self, "the microphone's buffer overran; some sound was lost");
      // The last argument keeps recovery silent. Recovery leaves a capture stream prepared but not
      // running, so it is started again.
      const int rc = snd_pcm_recover(self->pcm, static_cast<int>(frames), 1);
      // When recovery or the restart fails, the worker reports the code and ends; the stream
      // object stays alive but delivers nothing more.
      if (rc < 0 || snd_pcm_start(self->pcm) < 0) {
        report(*self,
               "ALSA stopped capturing: " + alsa_text(rc < 0 ? rc : static_cast<int>(frames)));
        return;
      }
      continue;
    }
    if (frames > 0) {
      // The callback counts samples, not frames: 960 frames of stereo is 1920 samples.
      self->on_data(block.data(), static_cast<std::size_t>(frames) * self->channels);
    }
  }
}

}  // namespace

void AlsaStreamDeleter::operator()(AlsaInputStream* self) const {
  if (!self) return;
  // Set before the join; read_loop sees it within WAKE_MS, so the join waits about that long plus
  // at most one callback.
  self->stopping.store(true);
  if (self->worker.joinable()) self->worker.join();
  // Closed only after the worker has ended, so the loop never uses a closed handle.
  if (self->pcm) snd_pcm_close(self->pcm);
  delete self;
}

namespace alsa_backend {

std::optional<std::string> default_capture_device() {
  quiet_alsa_errors();
  snd_config_t* top = nullptr;
  // Loads ALSA's configuration and takes a reference to it, which is released right after the
  // search.
  if (snd_config_update_ref(&top) < 0 || !top) return std::nullopt;
  snd_config_t* node = nullptr;
  const bool known = snd_config_search(top, "pcm.default", &node) == 0;
  snd_config_unref(top);
  if (!known) return std::nullopt;
  // Only reports that a "default" PCM is configured; the device is not opened here.
  return std::string("default");
}

Result<std::vector<std::string>> capture_device_names() {
  quiet_alsa_errors();
  void** hints = nullptr;
  // -1 asks for the hints of every card.
  const int rc = snd_device_name_hint(-1, "pcm", &hints);
  if (rc < 0) return error("ALSA couldn't list its devices: " + alsa_text(rc));
  std::vector<std::string> names;
  // The hint list ends with a null entry.
  for (void** hint = hints; *hint; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* direction = snd_device_name_get_hint(*hint, "IOID");
    // No direction means the device does both.
    if (name && (!direction || std::string(direction) == "Input")) names.emplace_back(name);
    // ALSA allocates the hint strings with malloc, so they are freed here whether or not the name
    // was kept.
    free(name);
    free(direction);
  }
  snd_device_name_free_hint(hints);
  return names;
}

Result<StreamConfig> device_config(const std::string& name) {
  PcmHandle handle;
  if (auto opened = open_capture_pcm(handle, name); !opened) return error(opened.error());
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  int rc = snd_pcm_hw_params_any(handle.pcm, params);
  if (rc < 0) return error("ALSA couldn't read \"" + name + "\": " + alsa_text(rc));

  std::optional<SampleFormat> format;
  // The first format in FORMATS that the device accepts wins, so i16 is chosen whenever the device
  // offers it.
  for (const auto& choice : FORMATS) {
    if (snd_pcm_hw_params_test_format(handle.pcm, params, choice.alsa) == 0) {
      format = choice.format;
      break;
    }
  }
  if (!format) return error("ALSA's device \"" + name + "\" offers no sample format Norv knows");

  // Two is clamped into the device's range: a mono-only device gives 1, one needing at least 4
  // gives 4, and any range that includes 2 gives 2.
  unsigned min_channels = 0, max_channels = 0;
  snd_pcm_hw_params_get_channels_min(params, &min_channels);
  snd_pcm_hw_params_get_channels_max(params, &max_channels);
  // Two channels when the device has them: a stereo microphone is averaged to mono.
  unsigned channels = std::max(min_channels, std::min(max_channels, 2u));

  unsigned rate = 0;
  for (unsigned preferred : {48000u, 44100u}) {
    if (snd_pcm_hw_params_test_rate(handle.pcm, params, preferred, 0) == 0) {
      rate = preferred;
      break;
    }
  }
  // When neither preferred rate is exact, the device's rate nearest to 48000 is taken instead.
  if (rate == 0) {
    rate = 48000;
    int dir = 0;
    rc = snd_pcm_hw_params_set_rate_near(handle.pcm, params, &rate, &dir);
    if (rc < 0) return error("ALSA couldn't read \"" + name + "\": " + alsa_text(rc));
  }
  return StreamConfig{static_cast<std::uint16_t>(channels), rate, *format};
}

Result<InputStream> build_stream(const std::string& name, const StreamConfig& config,
                                 AudioDataCallback on_data, AudioErrorCallback on_error) {
  const auto format = alsa_format(config.format);
  if (!format) {
    return error("ALSA can't deliver " + std::string(sample_format_name(config.format)));
  }
  // On any error return, `result` deletes the half-built stream through AlsaStreamDeleter; at that
  // point `pcm` is still null and no worker runs.
  InputStream result;
  result.alsa.reset(new AlsaInputStream);
  AlsaInputStream& self = *result.alsa;
  self.on_data = std::move(on_data);
  self.on_error = std::move(on_error);
  self.channels = config.channels;

  PcmHandle handle;
  if (auto opened = open_capture_pcm(handle, name); !opened) return error(opened.error());
  auto fail = [&](int rc) {
    return error("ALSA couldn't set up \"" + name + "\": " + alsa_text(rc));
  };
  snd_pcm_hw_params_t* params = nullptr;
  snd_pcm_hw_params_alloca(&params);
  // Each step runs only while the earlier ones succeeded, so `rc` ends up holding the first
  // failure.
  int rc = snd_pcm_hw_params_any(handle.pcm, params);
  if (rc >= 0) rc = snd_pcm_hw_params_set_access(handle.pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (rc >= 0) rc = snd_pcm_hw_params_set_format(handle.pcm, params, *format);
  if (rc >= 0) rc = snd_pcm_hw_params_set_channels(handle.pcm, params, config.channels);
  if (rc >= 0) rc = snd_pcm_hw_params_set_rate(handle.pcm, params, config.sample_rate, 0);
  // One period lasts BLOCK_MS: 48000 × 20 / 1000 = 960 frames, and at least 1 frame for very low
  // rates.
  snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(config.sample_rate * BLOCK_MS / 1000, 1);
  int dir = 0;
  if (rc >= 0) rc = snd_pcm_hw_params_set_period_size_near(handle.pcm, params, &period, &dir);
  // A buffer of eight periods, about 160 ms, fills before an overrun; the device may round this
  // size.
  snd_pcm_uframes_t buffer = period * 8;
  if (rc >= 0) rc = snd_pcm_hw_params_set_buffer_size_near(handle.pcm, params, &buffer);
  if (rc >= 0) rc = snd_pcm_hw_params(handle.pcm, params);
  // Reads back the period the device actually chose, since the "near" setter may adjust it;
  // read_loop sizes its block by this value.
  if (rc >= 0) rc = snd_pcm_hw_params_get_period_size(params, &period, &dir);
  if (rc >= 0) rc = snd_pcm_prepare(handle.pcm);
  if (rc < 0) return fail(rc);

  self.period = period;
  // The physical width includes padding: S24 sits in 32 bits, so it takes 4 bytes a sample.
  self.frame_bytes =
      static_cast<std::size_t>(snd_pcm_format_physical_width(*format) / 8) * config.channels;
  self.pcm = handle.pcm;
  // Ownership moves to the stream, so the handle's destructor no longer closes the device.
  handle.pcm = nullptr;
  return result;
}

Status start_stream(AlsaInputStream& self) {
  // A second start does nothing: a joinable worker means the stream was already started.
  if (self.worker.joinable()) return {};
  // Capture starts before the worker exists, so the worker's first wait already finds a running
  // device.
  const int rc = snd_pcm_start(self.pcm);
  if (rc < 0) return error("ALSA couldn't start capturing: " + alsa_text(rc));
  self.worker = std::thread(read_loop, &self);
  return {};
}

}  // namespace alsa_backend
}  // namespace norv
