/*
 * Runs a private PulseAudio server, with its player and recorder programs as child processes, for
 * sound tests, and measures what they capture. Child finds a program on PATH, forks and execs it
 * with the inherited environment overridden by extra entries and its output sent to a log file,
 * and stops it with SIGTERM and then SIGKILL when destroyed. SoundServer::start writes a startup
 * script into its own temporary folder, points this process's PulseAudio variables at that folder
 * through use_sound_runtime, starts the server and waits until its socket accepts connections.
 * play_tone writes a sine WAV file and plays it on a sink, and warm_up waits until a source yields
 * data. tone_amplitude and pcm16_to_float turn captured bytes into the strength of one frequency.
 */
#include "sound_server_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

// Read to copy this process's environment into each child.
extern char** environ;

namespace norv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the XXXXXX in place and creates the folder for the owner only; path_ is set
// only once that succeeds.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "norv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ignored);
}

namespace {

// Tries each PATH entry in order, using /usr/bin:/bin when PATH is unset, and takes the first
// executable match; with none the bare name is returned, execve does no PATH search, and the child
// exits with 127.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
             const fs::path& log) {
  // Everything the child needs is prepared before fork: after it only exec-safe calls.
  const std::string program = find_program(argv.at(0));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // The key keeps its '=' ("HOME="), so HOME does not match HOMEDIR; an entry without '=' gets
    // an empty key, which matches any extra entry, so it is dropped whenever extra_env is not
    // empty.
    const auto key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    // Extra entries come first and inherited entries with the same name are left out, so extra_env
    // wins.
    for (const auto& extra : extra_env) replaced |= extra.rfind(key, 0) == 0;
    if (!replaced) env_strings.push_back(entry);
  }
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  // Both are close-on-exec; dup2 clears that flag on the copies, so only the standard streams
  // reach the program.
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Taken before fork so the child can tell whether its parent has already died.
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    // The child is killed when the parent dies; the getppid check covers a parent that died before
    // prctl took effect, after which the child has been reparented.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(program.c_str(), args.data(), env.data());
    // 127 marks a failed exec, as the shell does for a command not found.
    _exit(127);
  }
  close(null_in);
  close(out);
}

// Reaps at most once: after waitpid has collected the child its pid may be reused, so reaped_
// stops any further wait or signal; pid_ <= 0 covers a failed fork.
bool Child::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

Child::~Child() {
  if (!running()) return;
  // Asks the program to stop, polls for up to 100 × 20 ms = 2 s, then kills it and waits, so no
  // zombie is left.
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(20ms);
  if (running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void use_sound_runtime(const fs::path& runtime) {
  fs::create_directories(runtime / "pulse");
  const fs::path client_conf = runtime / "client.conf";
  // autospawn = no keeps a client from starting a server of its own when it finds none.
  std::ofstream(client_conf) << "autospawn = no\n";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (runtime / "pulse").c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", client_conf.c_str(), 1);
  // These change this process's environment, so PulseAudio clients created here afterwards find
  // only the server in `runtime`.
  setenv("PULSE_COOKIE", (runtime / "cookie").c_str(), 1);
  // The one server the clients may find is the one in `runtime`.
  setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse" / "native").string()).c_str(), 1);
}

namespace {

// True once something accepts connections on the socket; the path is cut to fit sun_path with room
// for the terminating zero.
bool socket_answers(const fs::path& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Writes a 16-bit stereo 48 kHz PCM WAV of a sine at `hertz`, with the same sample in both
// channels and `amplitude` as a fraction of full scale; 0.5 s gives 24000 frames and 24000 × 2 × 2
// = 96000 data bytes.
void write_wav_tone(const fs::path& file, double hertz, double amplitude, double seconds) {
  constexpr std::uint32_t rate = 48000;
  constexpr std::uint16_t channels = 2;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_bytes = frames * channels * 2;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk header and body (8
  // + 16) and the data header (8) make 36, plus the samples.
  u32(36 + data_bytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  // Byte rate 48000 × 2 × 2 = 192000, then 4 bytes per frame and 16 bits per sample.
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  out << "data";
  u32(data_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double x = amplitude * std::sin(2 * M_PI * hertz * i / rate);
    const auto sample = static_cast<std::int16_t>(std::lround(x * 32767));
    u16(static_cast<std::uint16_t>(sample));
    u16(static_cast<std::uint16_t>(sample));
  }
}

}  // namespace

// Returns null, after recording a test failure that includes the server's log, when the server
// exits or its socket does not answer within 15 s.
std::unique_ptr<SoundServer> SoundServer::start(const std::vector<std::string>& modules) {
  std::unique_ptr<SoundServer> server(new SoundServer);
  const fs::path& root = server->dir_.path();
  server->runtime_ = root / "run";
  fs::create_directories(root / "home");
  // Set before the server starts, so this process's clients connect only to it.
  use_sound_runtime(server->runtime_);

  const fs::path script = root / "server.pa";
  {
    std::ofstream out(script);
    for (const auto& line : modules) out << line << "\n";
    // The socket comes last, so a client that gets in sees every other module loaded.
    out << "load-module module-native-protocol-unix auth-anonymous=1\n";
  }
  // Home, state and configuration all lie under the temporary folder, so the server reads and
  // writes nothing outside it.
  const std::vector<std::string> env = {
      "HOME=" + (root / "home").string(),
      "XDG_RUNTIME_DIR=" + server->runtime_.string(),
      "PULSE_RUNTIME_PATH=" + (server->runtime_ / "pulse").string(),
      "PULSE_STATE_PATH=" + (root / "state").string(),
      "XDG_CONFIG_HOME=" + (root / "home" / ".config").string(),
  };
  // -n: no default script; root is allowed in user mode with a warning.
  server->process_ = std::make_unique<Child>(
      std::vector<std::string>{"pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
                               "--system=no", "--exit-idle-time=-1", "--disable-shm=yes",
                               "--use-pid-file=no", "--log-target=stderr", "--log-level=warning"},
      env, root / "server.log");

  // The same socket that use_sound_runtime named in PULSE_SERVER.
  const fs::path socket_path = server->runtime_ / "pulse" / "native";
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!socket_answers(socket_path)) {
    // Checking running() ends the wait at once when the server exits, for example on a bad module
    // line.
    if (!server->process_->running() || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the test sound server didn't come up:\n" << server->log();
      return nullptr;
    }
    std::this_thread::sleep_for(20ms);
  }
  return server;
}

// Stops the server while its folder still exists; dir_ is removed only after this body has run.
SoundServer::~SoundServer() { process_.reset(); }

std::string SoundServer::log() const {
  std::ifstream in(dir_.path() / "server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<Child> SoundServer::play_tone(const std::string& sink, double hertz,
                                              double amplitude, double seconds) {
  // tones_ numbers the files, so tones playing at the same time don't overwrite each other's WAV.
  const fs::path wav = dir_.path() / ("tone" + std::to_string(tones_++) + ".wav");
  write_wav_tone(wav, hertz, amplitude, seconds);
  // The player keeps running until it ends or the returned Child is destroyed.
  return std::make_unique<Child>(
      // A generous buffer, so that a busy machine doesn't starve the player into gaps.
      std::vector<std::string>{"paplay", "--latency-msec=250", "--device=" + sink, wav.string()},
      std::vector<std::string>{}, dir_.path() / "player.log");
}

// Records from `source` until at least 4096 bytes are on disk, so the source is known to produce
// data before a test measures; a failure is recorded if parec exits or 10 s pass, and the reader
// is stopped when it leaves scope.
void SoundServer::warm_up(const std::string& source) {
  const fs::path capture = dir_.path() / ("warm-" + source + ".raw");
  Child reader({"parec", "--latency-msec=20", "--device=" + source, "--raw", capture.string()}, {},
               dir_.path() / "player.log");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto captured = [&] {
    std::error_code missing;
    const auto bytes = fs::file_size(capture, missing);
    // A missing file counts as 0 bytes, since parec may not have created it yet.
    return missing ? 0 : bytes;
  };
  while (captured() < 4096) {
    if (!reader.running() || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no sound came from " << source;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Runs s = x + 2cos(w)·s1 − s2 over every sample, where w is the frequency in radians per sample;
// s1² + s2² − 2cos(w)·s1·s2 is then the squared magnitude at `hertz`, and 2·√power / N turns it
// into the sine's peak amplitude, about 0.5 for a pure 0.5 sine over whole cycles.
double tone_amplitude(const std::vector<float>& samples, double rate, double hertz) {
  const double w = 2 * M_PI * hertz / rate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (const float x : samples) {
    const double s = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  // max keeps rounding from passing a slightly negative value to sqrt.
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

// Reads little-endian signed 16-bit samples and drops an odd trailing byte; dividing by 32767 maps
// full scale to 1 and -32768 to just below -1.
std::vector<float> pcm16_to_float(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The cast to int16 restores the sign: bytes 0x00 then 0x80 give 0x8000, which is -32768.
    const auto v = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    out[i] = static_cast<float>(v) / 32767.0f;
  }
  return out;
}

}  // namespace norv::testing
