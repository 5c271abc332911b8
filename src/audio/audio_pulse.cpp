// The sound-server side of the audio host: one threaded main loop and context per host,
// one record stream per capture. Every libpulse call is made with the loop locked; the
// stream callbacks run on the loop's thread with the lock held.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>

#include "audio/audio_backends.h"

namespace norv {

namespace {

// How long any answer of the server may take before we give up on it.
constexpr pa_usec_t ANSWER_LIMIT = 5 * PA_USEC_PER_SEC;
// Block size: the server hands over what it recorded about every 50 ms. Smaller blocks wake
// the loop more often for nothing (the recorder takes the queue every 5 s); larger ones keep
// back, at a stop, sound the last part should still hold.
constexpr pa_usec_t BLOCK_TIME = 50 * PA_USEC_PER_MSEC;

// The context's last error as text, so it is read right after the call that failed.
std::string pulse_error_text(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// True while connecting or ready; once the context has failed or terminated, every wait ends
// early.
bool context_alive(pa_context* context) {
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

}  // namespace

// One threaded main loop and its context, shared by the host, its devices and its streams, and
// torn down when the last holder drops it.
struct PulseLink {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  PulseLink() = default;
  PulseLink(const PulseLink&) = delete;
  PulseLink& operator=(const PulseLink&) = delete;

  ~PulseLink() {
    if (!loop) return;
    // The loop thread stops first, so no callback runs while the context is disconnected and
    // freed. The state callback is cleared because it holds a raw pointer to this link.
    pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_threaded_mainloop_free(loop);
  }
};

struct PulseInputStream {
  std::shared_ptr<PulseLink> link;  // keeps the loop running while the stream lives
  pa_stream* stream = nullptr;
  // Bytes per sample, which turns peeked bytes into the sample count on_data expects; for example,
  // 4 for f32.
  std::size_t sample_size = 1;
  AudioDataCallback on_data;
  AudioErrorCallback on_error;
  bool started = false;  // a failure before the start is the build's error, not a log line
};

namespace {

// Holds the threaded loop's lock for one scope; every libpulse call and every wait below needs it,
// and waiting releases it while sleeping.
class LoopLock {
 public:
  explicit LoopLock(PulseLink& link) : loop_(link.loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Used where a callback only needs to wake the waiter; userdata must be the PulseLink.
void signal_loop(void* userdata) {
  pa_threaded_mainloop_signal(static_cast<PulseLink*>(userdata)->loop, 0);
}

// The timer event's userdata, living on the waiting frame; `fired` ends the wait once ANSWER_LIMIT
// has passed.
struct Timer {
  PulseLink* link;
  bool fired = false;
};

// With the loop locked: waits until `done` holds, the context fails or the answer limit
// passes. True when `done` holds.
template <class Done>
bool wait_locked(PulseLink& link, Done done) {
  Timer timer{&link};
  // A one-shot timer set ANSWER_LIMIT from now, so a server that never answers cannot block the
  // caller forever.
  pa_time_event* event = pa_context_rttime_new(
      link.context, pa_rtclock_now() + ANSWER_LIMIT,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* t = static_cast<Timer*>(userdata);
        t->fired = true;
        pa_threaded_mainloop_signal(t->link->loop, 0);
      },
      &timer);
  // pa_threaded_mainloop_wait gives up the lock while sleeping and takes it back when signalled;
  // every callback signals, so the condition is checked again after each event.
  while (!done() && context_alive(link.context) && !timer.fired) {
    pa_threaded_mainloop_wait(link.loop);
  }
  // The event is freed here, before `timer` leaves scope, because the event points at it.
  if (event) pa_threaded_mainloop_get_api(link.loop)->time_free(event);
  // `done` is checked again, so a timeout that arrives together with completion still counts as
  // success.
  return done();
}

// With the loop locked: waits for `op` to end (its callback signals the loop).
bool wait_operation(PulseLink& link, pa_operation* op) {
  if (!op) return false;
  const bool ended =
      wait_locked(link, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  // A timed-out operation is cancelled so its callback does not write into the caller's frame
  // after this returns.
  if (!ended) pa_operation_cancel(op);
  pa_operation_unref(op);
  return ended;
}

struct ServerDefaults {
  PulseLink* link = nullptr;
  bool answered = false;
  std::string source;
  std::string sink;
};

ServerDefaults query_server_defaults(PulseLink& link) {
  ServerDefaults defaults;
  defaults.link = &link;
  LoopLock lock(link);
  // The callback runs on the loop thread with the lock held and writes into `defaults` on this
  // frame, which stays valid because wait_operation either waits for the end or cancels.
  pa_operation* op = pa_context_get_server_info(
      link.context,
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* d = static_cast<ServerDefaults*>(userdata);
        if (info) {
          d->answered = true;
          if (info->default_source_name) d->source = info->default_source_name;
          if (info->default_sink_name) d->sink = info->default_sink_name;
        }
        pa_threaded_mainloop_signal(d->link->loop, 0);
      },
      &defaults);
  // The outcome is ignored: a failed or timed-out query leaves both names empty, and the callers
  // treat that as no default.
  wait_operation(link, op);
  return defaults;
}

std::optional<SampleFormat> format_from_pulse(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::u8;
    // A-law and µ-law have no name of their own here; the server decodes them to 16 bits.
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::i16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::f32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::i32;
    // Every 24-bit layout, packed or padded to 32 bits, is reported as i24; build_stream then
    // records it as packed native-endian 24-bit.
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::i24;
    // Any other server format makes source_config fail.
    default: return std::nullopt;
  }
}

// Only five formats map, all native-endian, so samples reach on_data in this machine's byte order.
std::optional<pa_sample_format_t> format_to_pulse(SampleFormat format) {
  switch (format) {
    case SampleFormat::u8: return PA_SAMPLE_U8;
    case SampleFormat::i16: return PA_SAMPLE_S16NE;
    case SampleFormat::i24: return PA_SAMPLE_S24NE;
    case SampleFormat::i32: return PA_SAMPLE_S32NE;
    case SampleFormat::f32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<PulseInputStream*>(userdata);
  // A failure before start_stream is returned as build_stream's or start_stream's error instead of
  // going to on_error.
  if (pa_stream_get_state(stream) == PA_STREAM_FAILED && self->started && self->on_error) {
    self->on_error("the sound server stopped the recording stream: " +
                   pulse_error_text(pa_stream_get_context(stream)));
  }
  // Signals on every state change, so the wait in build_stream checks the state again.
  pa_threaded_mainloop_signal(self->link->loop, 0);
}

void on_stream_readable(pa_stream* stream, std::size_t, void* userdata) {
  auto* self = static_cast<PulseInputStream*>(userdata);
  // Drains every readable fragment in one callback; each successful peek with data is followed by
  // a drop.
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      if (self->on_error) {
        self->on_error("the sound server's stream couldn't be read: " +
                       pulse_error_text(pa_stream_get_context(stream)));
      }
      return;
    }
    // Zero bytes means nothing is buffered, and a peek of nothing needs no drop.
    if (bytes == 0) return;
    // A hole (no data) is dropped like the rest: the recorder pads what it must.
    if (data) self->on_data(data, bytes / self->sample_size);
    pa_stream_drop(stream);
  }
}

}  // namespace

void PulseStreamDeleter::operator()(PulseInputStream* self) const {
  if (!self) return;
  if (self->stream) {
    // The callbacks are cleared under the lock before the stream is disconnected, so the loop
    // thread never calls into a stream that is being freed.
    LoopLock lock(*self->link);
    pa_stream_set_read_callback(self->stream, nullptr, nullptr);
    pa_stream_set_state_callback(self->stream, nullptr, nullptr);
    pa_stream_disconnect(self->stream);
    pa_stream_unref(self->stream);
  }
  delete self;  // may drop the last hold on the link, which stops its loop
}

namespace pulse_backend {

Result<std::shared_ptr<PulseLink>> connect() {
  auto link = std::make_shared<PulseLink>();
  // Every early error return drops `link`, whose destructor frees whatever has been made so far.
  link->loop = pa_threaded_mainloop_new();
  if (!link->loop) return error("the sound server's client couldn't start");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Norv");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "production");
  link->context =
      pa_context_new_with_proplist(pa_threaded_mainloop_get_api(link->loop), "Norv", props);
  pa_proplist_free(props);
  if (!link->context) return error("the sound server's client couldn't start");
  // Wakes waiters on each context state change; userdata is the raw link, and ~PulseLink clears
  // this callback.
  pa_context_set_state_callback(
      link->context, [](pa_context*, void* userdata) { signal_loop(userdata); }, link.get());

  // A client never starts a sound server of its own: no server means no server.
  if (pa_context_connect(link->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return error("the sound server didn't answer: " + pulse_error_text(link->context));
  }
  // The loop thread starts after the connection was requested and processes the state changes that
  // follow.
  if (pa_threaded_mainloop_start(link->loop) < 0) {
    return error("the sound server's client couldn't start");
  }
  // Takes the lock, then sleeps in wait_locked while the loop thread carries the connection
  // through; a context that fails ends the wait early.
  LoopLock lock(*link);
  const bool ready =
      wait_locked(*link, [&] { return pa_context_get_state(link->context) == PA_CONTEXT_READY; });
  if (!ready) {
    return error("the sound server didn't answer: " + pulse_error_text(link->context));
  }
  return link;
}

std::optional<std::string> default_source(PulseLink& link) {
  auto defaults = query_server_defaults(link);
  // An empty name means the server set none or the query failed.
  if (defaults.source.empty()) return std::nullopt;
  return defaults.source;
}

std::optional<std::string> default_sink(PulseLink& link) {
  auto defaults = query_server_defaults(link);
  if (defaults.sink.empty()) return std::nullopt;
  return defaults.sink;
}

Result<std::vector<std::string>> source_names(PulseLink& link) {
  struct Listing {
    PulseLink* link = nullptr;
    std::vector<std::string> names;
    bool complete = false;
    bool failed = false;
  } listing;
  listing.link = &link;
  LoopLock lock(link);
  pa_operation* op = pa_context_get_source_info_list(
      link.context,
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* l = static_cast<Listing*>(userdata);
        // The callback runs once for each source with eol 0, then once with eol 1 at the end, or
        // with a negative eol on failure.
        if (eol < 0) l->failed = true;
        if (eol != 0) l->complete = true;
        if (eol == 0 && info && info->name) l->names.emplace_back(info->name);
        pa_threaded_mainloop_signal(l->link->loop, 0);
      },
      &listing);
  // A timeout or a missing end marker counts as failure, so a partial list is never returned.
  if (!wait_operation(link, op) || !listing.complete || listing.failed) {
    return error("Failed to list sources: " + pulse_error_text(link.context));
  }
  return std::move(listing.names);
}

Result<StreamConfig> source_config(PulseLink& link, const std::string& name) {
  struct Lookup {
    PulseLink* link = nullptr;
    std::optional<pa_sample_spec> spec;
  } lookup;
  lookup.link = &link;
  LoopLock lock(link);
  pa_operation* op = pa_context_get_source_info_by_name(
      link.context, name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* l = static_cast<Lookup*>(userdata);
        // Only the sample spec is kept; when no source matched, the end call leaves it unset.
        if (eol == 0 && info) l->spec = info->sample_spec;
        pa_threaded_mainloop_signal(l->link->loop, 0);
      },
      &lookup);
  // The outcome is ignored because a missing spec is the failure signal either way.
  wait_operation(link, op);
  if (!lookup.spec) {
    return error("the sound server has no source \"" + name +
                 "\": " + pulse_error_text(link.context));
  }
  auto format = format_from_pulse(lookup.spec->format);
  if (!format) {
    return error(std::string("the sound comes in a form the sound server calls ") +
                 pa_sample_format_to_string(lookup.spec->format));
  }
  // Channels and rate come from the source itself; for example, 2 channels at 44100 Hz in f32.
  return StreamConfig{lookup.spec->channels, lookup.spec->rate, *format};
}

Result<InputStream> build_stream(std::shared_ptr<PulseLink> link, const std::string& source,
                                 const StreamConfig& config, AudioDataCallback on_data,
                                 AudioErrorCallback on_error) {
  const auto format = format_to_pulse(config.format);
  if (!format) {
    return error("the sound server can't deliver " +
                 std::string(sample_format_name(config.format)));
  }
  // Channels are narrowed to 8 bits here, but the check below tests the original count, so 300
  // channels fail instead of wrapping to 44.
  pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return error("the sound server can't record " + std::to_string(config.channels) +
                 " channels at " + std::to_string(config.sample_rate) + " Hz");
  }

  InputStream result;
  // `result` is declared before `lock`, so on any error return the lock is released before
  // PulseStreamDeleter takes it again.
  result.pulse.reset(new PulseInputStream{link, nullptr, pa_sample_size(&spec), std::move(on_data),
                                          std::move(on_error), false});
  PulseInputStream* self = result.pulse.get();
  LoopLock lock(*link);
  self->stream = pa_stream_new(link->context, "Call recording", &spec, nullptr);
  if (!self->stream) {
    return error("the sound server refused the stream: " + pulse_error_text(link->context));
  }
  pa_stream_set_state_callback(self->stream, on_stream_state, self);
  pa_stream_set_read_callback(self->stream, on_stream_readable, self);

  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // (uint32_t)-1: the server's choice
  // Only fragsize is chosen: BLOCK_TIME in bytes, so 50 ms of 48 kHz stereo i16 is 2400 frames × 4
  // = 9600 bytes.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(BLOCK_TIME, &spec));
  // START_CORKED keeps the stream paused until start_stream; ADJUST_LATENCY asks the server to
  // size its latency by fragsize.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
  if (pa_stream_connect_record(self->stream, source.c_str(), &attr, flags) < 0) {
    return error("the sound server refused the stream: " + pulse_error_text(link->context));
  }
  // Waits for READY or FAILED; on_stream_state signals on each change.
  const bool ready = wait_locked(*link, [&] {
    const auto state = pa_stream_get_state(self->stream);
    return state == PA_STREAM_READY || state == PA_STREAM_FAILED;
  });
  if (!ready || pa_stream_get_state(self->stream) != PA_STREAM_READY) {
    return error("the sound server refused the stream: " + pulse_error_text(link->context));
  }
  return result;  // the lock is released before `result` could ever be dropped
}

Status start_stream(PulseInputStream& self) {
  PulseLink& link = *self.link;
  LoopLock lock(link);
  // Set first, so a failure while uncorking goes to on_error as well as to the returned error.
  self.started = true;
  // Uncorking starts delivery; the callback's userdata is the link, as signal_loop expects.
  pa_operation* op = pa_stream_cork(
      self.stream, 0, [](pa_stream*, int, void* userdata) { signal_loop(userdata); }, &link);
  if (!wait_operation(link, op) || pa_stream_get_state(self.stream) != PA_STREAM_READY) {
    return error("the sound server didn't start the stream: " + pulse_error_text(link.context));
  }
  return {};
}

}  // namespace pulse_backend
}  // namespace norv
