/*
 * Runs a call recording's life around the Call's slot, which call.mutex guards. The start task
 * claims the slot with a fresh stop flag, checks the meeting, starts the recorder thread and waits
 * for its report. It then posts the start and hands the chunk receiver to an upload task. The stop
 * flag's pointer names the recording, so restart_clock and forget_recording touch the slot only
 * while it still holds that flag. call.uploads is raised once per upload task, and
 * wait_for_uploads waits for it to reach zero.
 */
#include "call/recording.h"

#include <pthread.h>

#include <thread>
#include <utility>

#include "call/call_pill.h"
#include "call/meeting_path.h"
#include "call/recorder.h"
#include "call/upload_recording.h"
#include "server/server_requests.h"
#include "shell/main_thread.h"

namespace norv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* START_FAILED_TITLE = "Norv couldn't start recording";
constexpr const char* PARTIAL_TITLE = "Recording part of the call";
constexpr const char* ALREADY_RECORDING =
    "A call is already recording on this computer. Stop it first.";
constexpr const char* NOT_WAITING = "This call isn't waiting to be recorded.";
constexpr const char* NO_START_REPORT = "The recorder didn't start.";

constexpr size_t RECORDER_STACK = 2 * 1024 * 1024;
constexpr int UPLOAD_WAITS = 150;
constexpr std::chrono::milliseconds UPLOAD_WAIT{100};

void notify(Call& call, const std::string& title, const std::string& body) {
  if (call.hooks.show_notification) call.hooks.show_notification(title, body);
}

// Claims the empty slot for a new recording; false when one already runs or starts.
bool claim_recording(Call& call, const StopFlag& stop) {
  std::lock_guard lock(call.mutex);
  if (call.active) return false;
  // The slot is filled before any server request, so a second start during the checks is turned
  // away.
  call.active = ActiveRecording{stop, Clock::now()};
  return true;
}

// The pill counts from the moment the service accepted the start, if this recording
// still holds the slot.
void restart_clock(Call& call, const StopFlag& stop) {
  std::lock_guard lock(call.mutex);
  // Pointer equality of the flags tells this recording from a newer one that took the slot after a
  // stop.
  if (call.active && call.active->stop == stop) call.active->started = Clock::now();
}

// A meeting waits for this computer when its source is "computer" and its status "waiting".
bool meeting_waits(const Json& meeting) {
  if (!meeting.is_object()) return false;
  auto source = meeting.find("source");
  auto status = meeting.find("status");
  return source != meeting.end() && status != meeting.end() && *source == "computer" &&
         *status == "waiting";
}

struct RecorderThreadArgs {
  std::function<void(StartSender, StopFlag, ChunkSender)> body;
  StartSender start;
  StopFlag stop;
  ChunkSender chunks;
};

void* recorder_thread_main(void* raw) {
  std::unique_ptr<RecorderThreadArgs> args(static_cast<RecorderThreadArgs*>(raw));
  args->body(std::move(args->start), std::move(args->stop), std::move(args->chunks));
  return nullptr;
}

// A detached thread with a 2 MiB stack. When the system refuses it, the senders are
// dropped here, so the start sees no report.
void start_recorder_thread(Call& call, StartSender start, StopFlag stop, ChunkSender chunks) {
  auto body = call.hooks.run_recorder;
  if (!body) body = run_recorder;
  auto* args =
      new RecorderThreadArgs{std::move(body), std::move(start), std::move(stop), std::move(chunks)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, RECORDER_STACK);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // Once the thread exists it owns args; only a failed create deletes them here.
  if (pthread_create(&thread, &attr, recorder_thread_main, args) != 0) delete args;
  pthread_attr_destroy(&attr);
}

// Blocks until the recorder's one report, or none when it ended without one.
std::optional<RecorderStart> wait_recorder_start(StartReceiver& start) { return start.receive(); }

void tick_call_pill(Call& call) {
  // The task ends at the first check that finds the slot empty, about a second at most after a
  // stop.
  spawn_task("call pill", [&call] {
    while (is_recording(call)) {
      refresh_call_pill(call);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
}

}  // namespace

void start_recording(Call& call, const Server& server, std::string meeting) {
  spawn_task("recording", [&call, &server, meeting = std::move(meeting)] {
    run_start_recording(call, server, meeting);
  });
}

void run_start_recording(Call& call, const Server& server, const std::string& meeting) {
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  // A refused claim only notifies: the slot belongs to the running recording, and there is nothing
  // of this one to undo.
  if (!claim_recording(call, stop)) return notify(call, START_FAILED_TITLE, ALREADY_RECORDING);

  std::optional<ChunkReceiver> chunks;
  // Each later failure undoes the claim in order: close the chunk receiver, raise the flag, then
  // free the slot only if it still holds this recording.
  auto fail = [&](const std::string& text) {
    chunks.reset();  // a running recorder ends at its next send
    stop->store(true);
    forget_recording(call, stop);
    notify(call, START_FAILED_TITLE, text);
  };

  std::optional<std::string> path = meeting_path(meeting);
  // An id of "." or ".." has no path and is reported as not waiting.
  if (!path) return fail(NOT_WAITING);
  Result<Json> answer = server_get(server, *path);
  if (!answer) return fail(answer.error());
  if (!meeting_waits(*answer)) return fail(NOT_WAITING);

  auto [chunk_sender, chunk_receiver] = make_chunk_channel();
  chunks.emplace(std::move(chunk_receiver));
  auto [start_sender, start_receiver] = make_start_channel();
  start_recorder_thread(call, std::move(start_sender), stop, std::move(chunk_sender));
  // Blocks until the recorder has tried both devices; after that its chunks may queue in the
  // unbounded channel while the start is posted.
  std::optional<RecorderStart> report = wait_recorder_start(start_receiver);
  if (!report) return fail(NO_START_REPORT);
  if (!*report) return fail(report->error());
  std::optional<std::string> warning = report->value();

  // Capture is already running when the start is posted; if the post fails, fail stops it.
  Result<Json> started = server_post(server, *path + "/start", Json::object());
  if (!started) return fail(started.error());

  // The pill's clock restarts here, so the time spent on checks and opening devices isn't shown.
  restart_clock(call, stop);
  if (warning) notify(call, PARTIAL_TITLE, *warning);
  refresh_call_pill(call);
  tick_call_pill(call);

  // Counted before the task is spawned, so wait_for_uploads can't miss an upload that hasn't
  // begun.
  call.uploads.fetch_add(1);
  // Task bodies are copyable functions; the receiver travels in a shared holder.
  auto receiver = std::make_shared<ChunkReceiver>(std::move(*chunks));
  spawn_task("upload", [&call, &server, path = *path, receiver, stop] {
    upload_recording(call, server, path, std::move(*receiver), stop);
  });
}

void stop_recording(Call& call) {
  std::optional<ActiveRecording> taken;
  {
    std::lock_guard lock(call.mutex);
    // Swapping the slot out under the lock means only one of two concurrent stops gets the
    // recording; the other returns.
    taken = std::exchange(call.active, std::nullopt);
  }
  if (!taken) return;
  taken->stop->store(true);
  refresh_call_pill(call);
}

void forget_recording(Call& call, const StopFlag& stop) {
  std::lock_guard lock(call.mutex);
  if (call.active && call.active->stop == stop) call.active.reset();
}

bool is_recording(Call& call) {
  std::lock_guard lock(call.mutex);
  return call.active.has_value();
}

std::optional<std::string> call_pill_text(Call& call) {
  return call_pill_text(call.started(), Clock::now());
}

void refresh_call_pill(Call& call) {
  if (call.hooks.update_call_pill)
    call.hooks.update_call_pill(call_pill_payload(call.started(), Clock::now()));
  if (call.hooks.refresh_tray) call.hooks.refresh_tray();
}

void wait_for_uploads(Call& call, const std::function<void(std::chrono::milliseconds)>& sleep) {
  // The count is checked before each sleep, so with no uploads in flight this returns without
  // sleeping.
  for (int i = 0; i < UPLOAD_WAITS && call.uploads.load() != 0; ++i) sleep(UPLOAD_WAIT);
}

}  // namespace norv
