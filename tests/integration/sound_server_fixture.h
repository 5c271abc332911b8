// A private PulseAudio server for tests: user mode, its own runtime folder in a temporary
// folder, no shared memory, only the modules a test names. It is killed when dropped (and
// by the kernel if the test process dies first). Also a tone player and a tone meter.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace norv::testing {

// A temporary folder, removed with everything in it when dropped.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process with standard input closed and its output in `log`; killed when dropped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
        const std::filesystem::path& log);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Points this process's sound clients at `runtime` (and never at a server elsewhere).
void use_sound_runtime(const std::filesystem::path& runtime);

class SoundServer {
 public:
  // Starts a server that loads `modules` (lines of its start script, e.g.
  // "load-module module-null-sink sink_name=speaker" or "set-default-sink speaker") and
  // then its socket. Fails the current test (and returns null) when it doesn't come up.
  static std::unique_ptr<SoundServer> start(const std::vector<std::string>& modules);
  ~SoundServer();

  // Plays a sine tone (48 kHz stereo, both channels alike) to `sink` until dropped.
  std::unique_ptr<Child> play_tone(const std::string& sink, double hertz, double amplitude,
                                   double seconds = 30);
  // Reads `source` once until sound flows. A null sink's monitor holds its first reader
  // back for about a second; later readers get data at once.
  void warm_up(const std::string& source);
  std::string log() const;
  // Ends the server now (its clients see the connection drop).
  void kill() { process_.reset(); }
  const std::filesystem::path& runtime() const { return runtime_; }

 private:
  SoundServer() = default;
  TempDir dir_;
  std::filesystem::path runtime_;
  std::unique_ptr<Child> process_;
  int tones_ = 0;
};

// The amplitude of a sine of `hertz` in `samples` taken at `rate` (Goertzel).
double tone_amplitude(const std::vector<float>& samples, double rate, double hertz);

// 16-bit little-endian PCM bytes as floats in -1..1.
std::vector<float> pcm16_to_float(const std::vector<std::uint8_t>& bytes);

}  // namespace norv::testing
