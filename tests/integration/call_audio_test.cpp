// The recorder against a real PulseAudio server started by the test, and with none.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_host.h"
#include "call/capture.h"
#include "call/recorder.h"
#include "sound_server_fixture.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using testing::SoundServer;

// The recorder on its own thread, with bounded waits for everything it sends.
class RunningRecorder {
 public:
  RunningRecorder() {
    auto [start_sender, start_receiver] = make_start_channel();
    auto [chunk_sender, chunk_receiver] = make_chunk_channel();
    start_ = std::make_unique<StartReceiver>(std::move(start_receiver));
    chunks_ = std::make_unique<ChunkReceiver>(std::move(chunk_receiver));
    thread_ =
        std::thread([s = std::move(start_sender), c = std::move(chunk_sender),
                     stop = stop_]() mutable { run_recorder(std::move(s), stop, std::move(c)); });
  }
  ~RunningRecorder() {
    stop_->store(true);
    // The recorder ends within 100 ms of the stop; drain the channel to see it end.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           chunks_->receive_for(200ms).outcome != ReceiveOutcome::closed) {
    }
    if (std::chrono::steady_clock::now() < deadline) {
      thread_.join();
    } else {
      ADD_FAILURE() << "the recorder thread didn't end";
      thread_.detach();
    }
  }

  std::optional<RecorderStart> report() {
    auto got = start_->receive_for(15s);
    if (got.outcome != ReceiveOutcome::item) return std::nullopt;
    return std::move(got.item);
  }
  Received<AudioChunk> next_chunk() { return chunks_->receive_for(15s); }
  void stop() { stop_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<StartReceiver> start_;
  std::unique_ptr<ChunkReceiver> chunks_;
  std::thread thread_;
};

// The last `seconds` of a chunk, where both players have long been running.
std::vector<float> tail_of(const AudioChunk& chunk, double seconds) {
  auto samples = testing::pcm16_to_float(chunk);
  const auto keep = std::min(samples.size(), static_cast<std::size_t>(seconds * 16000));
  return std::vector<float>(samples.end() - static_cast<std::ptrdiff_t>(keep), samples.end());
}

const std::vector<std::string> SPEAKER_AND_MICROPHONE = {
    "load-module module-null-sink sink_name=speaker rate=48000",
    // The microphone hears what is played to mic_side (float samples, 48 kHz stereo).
    "load-module module-null-sink sink_name=mic_side rate=48000 format=float32le",
    "set-default-sink speaker",
    "set-default-source mic_side.monitor",
};

TEST(CallAudio, MixesMicrophoneAndSpeakerIntoSixteenKilohertzMono) {
  auto server = SoundServer::start(SPEAKER_AND_MICROPHONE);
  ASSERT_TRUE(server);
  auto speaker_tone = server->play_tone("speaker", 440, 0.5);
  auto microphone_tone = server->play_tone("mic_side", 1000, 0.25);
  server->warm_up("speaker.monitor");
  server->warm_up("mic_side.monitor");

  RunningRecorder recorder;
  auto report = recorder.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->ok()) << report->error();
  EXPECT_FALSE(report->value().has_value()) << *report->value();

  auto first = recorder.next_chunk();
  ASSERT_EQ(first.outcome, ReceiveOutcome::item);
  // 5 s at 16 kHz, two bytes a sample, give or take the 100 ms wake-up and a late thread
  // (another rate would be far off: 8 kHz gives 80 000 bytes, no decimation 480 000).
  EXPECT_GE(first.item->size(), 144000u);
  EXPECT_LE(first.item->size(), 176000u);
  const auto tail = tail_of(*first.item, 3.0);
  EXPECT_NEAR(testing::tone_amplitude(tail, 16000, 440), 0.5, 0.05);
  EXPECT_NEAR(testing::tone_amplitude(tail, 16000, 1000), 0.25, 0.025);
  EXPECT_LT(testing::tone_amplitude(tail, 16000, 700), 0.01);

  // Let a little sound in after the first part: a part is never empty, so a stop right at
  // the part's edge would rightly send nothing more.
  std::this_thread::sleep_for(300ms);
  recorder.stop();
  const auto stopped_at = std::chrono::steady_clock::now();
  auto last = recorder.next_chunk();
  ASSERT_EQ(last.outcome, ReceiveOutcome::item);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1s);
  EXPECT_LT(last.item->size(), 160000u);
  EXPECT_EQ(recorder.next_chunk().outcome, ReceiveOutcome::closed);
}

TEST(CallAudio, UnreadableMicrophoneLeavesTheSpeakerAloneWithAWarning) {
  auto server = SoundServer::start({
      "load-module module-null-sink sink_name=speaker rate=48000",
      "load-module module-null-source source_name=mic24 format=s24le rate=48000 channels=2",
      "set-default-sink speaker",
      "set-default-source mic24",
  });
  ASSERT_TRUE(server);
  auto speaker_tone = server->play_tone("speaker", 440, 0.5);
  server->warm_up("speaker.monitor");

  RunningRecorder recorder;
  auto report = recorder.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->ok()) << report->error();
  ASSERT_TRUE(report->value().has_value());
  EXPECT_EQ(*report->value(),
            "Norv can't use the microphone (the sound comes as i24, which Norv can't read), so "
            "only the others in the call are in the notes.");

  auto first = recorder.next_chunk();
  ASSERT_EQ(first.outcome, ReceiveOutcome::item);
  // The speaker's samples, padded with silence to at least 64 000 samples.
  EXPECT_GE(first.item->size(), 128000u);
  EXPECT_LE(first.item->size(), 176000u);
  EXPECT_NEAR(testing::tone_amplitude(tail_of(*first.item, 3.0), 16000, 440), 0.5, 0.05);
}

TEST(CallAudio, NoSpeakerRecordsTheMicrophoneWithAWarning) {
  auto server = SoundServer::start({
      "load-module module-null-source source_name=quiet_mic rate=48000",
      "set-default-source quiet_mic",
  });
  ASSERT_TRUE(server);
  RunningRecorder recorder;
  auto report = recorder.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_TRUE(report->ok()) << report->error();
  ASSERT_TRUE(report->value().has_value());
  EXPECT_EQ(*report->value(),
            "Norv can't record the others in the call (there's no speaker to record), so only "
            "your side is in the notes.");
}

TEST(CallAudio, AStreamErrorIsLoggedAsCallAudio) {
  auto server = SoundServer::start({"load-module module-null-sink sink_name=speaker rate=48000"});
  ASSERT_TRUE(server);
  auto host = pulse_host();
  ASSERT_TRUE(host.ok()) << host.error();
  auto monitor = default_input_device(*host);
  ASSERT_TRUE(monitor.has_value());
  auto capture = open_capture(*monitor);
  ASSERT_TRUE(capture.ok()) << capture.error();

  ::testing::internal::CaptureStderr();
  server->kill();
  std::this_thread::sleep_for(500ms);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[norv] call audio: the sound server stopped the recording stream: "),
            std::string::npos)
      << logged;
}

// No server answers: the speaker can't be had, and ALSA's configuration decides the rest.
class NoSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_sound_runtime(dir_.path() / "run");  // an empty runtime: nobody listens
    alsa_config_ = dir_.path() / "asound.conf";
    setenv("ALSA_CONFIG_PATH", alsa_config_.c_str(), 1);
  }
  void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }
  void write_alsa_config(const std::string& text) { std::ofstream(alsa_config_) << text; }

  testing::TempDir dir_;
  std::filesystem::path alsa_config_;
};

TEST_F(NoSoundServer, ReportsThatNothingCanBeHeard) {
  write_alsa_config("");  // ALSA knows no default device either
  EXPECT_FALSE(pulse_host().ok());
  RunningRecorder recorder;
  auto report = recorder.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(report->ok());
  EXPECT_EQ(report->error(),
            "Norv can't hear this computer: PulseAudio or PipeWire isn't running, and there's "
            "no microphone.");
  EXPECT_EQ(recorder.next_chunk().outcome, ReceiveOutcome::closed);
}

TEST_F(NoSoundServer, PassesOnTheMicrophonesOwnError) {
  write_alsa_config("pcm.!default { type hw card 29 }\n");
  RunningRecorder recorder;
  auto report = recorder.report();
  ASSERT_TRUE(report.has_value());
  ASSERT_FALSE(report->ok());
  const std::string prefix =
      "Norv can't hear this computer: PulseAudio or PipeWire isn't running, and ALSA couldn't "
      "open \"default\": ";
  EXPECT_EQ(report->error().substr(0, prefix.size()), prefix) << report->error();
  EXPECT_EQ(report->error().back(), '.');
}

TEST(CallAudioAlsa, ListsTheCaptureDevicesOfTheSystemConfiguration) {
  unsetenv("ALSA_CONFIG_PATH");
  auto devices = input_devices(alsa_host());
  ASSERT_TRUE(devices.ok()) << devices.error();
  // alsa-lib's own configuration always describes its "null" device.
  EXPECT_TRUE(std::any_of(devices->begin(), devices->end(),
                          [](const AudioDevice& d) { return d.id == "null"; }));
}

// The ALSA side for real: ALSA's PulseAudio plugin stands in for a sound card.
TEST(CallAudioAlsa, CapturesTheDefaultDeviceThroughALSA) {
  auto server = SoundServer::start(SPEAKER_AND_MICROPHONE);
  ASSERT_TRUE(server);
  testing::TempDir dir;
  const auto config = dir.path() / "asound.conf";
  std::ofstream(config) << "pcm.!default { type pulse device mic_side.monitor }\n";
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  auto microphone_tone = server->play_tone("mic_side", 1000, 0.25);
  server->warm_up("mic_side.monitor");

  auto device = default_input_device(alsa_host());
  ASSERT_TRUE(device.has_value());
  auto capture = open_capture(*device);
  unsetenv("ALSA_CONFIG_PATH");
  ASSERT_TRUE(capture.ok()) << capture.error();
  std::this_thread::sleep_for(1500ms);
  std::vector<float> samples;
  {
    std::lock_guard lock(capture->queue->mutex);
    capture->queue->samples.take_all(samples);
  }
  EXPECT_NEAR(static_cast<double>(samples.size()), 24000.0, 8000.0);
  const auto keep = std::min<std::size_t>(samples.size(), 8000);
  std::vector<float> tail(samples.end() - static_cast<std::ptrdiff_t>(keep), samples.end());
  EXPECT_NEAR(testing::tone_amplitude(tail, 16000, 1000), 0.25, 0.025);
}

}  // namespace
}  // namespace norv
