// Starting and stopping the call recording, and the call pill that shows it. One
// recording runs at a time; every failure to start ends in one desktop notification.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "call/call_state.h"
#include "server/server_state.h"

namespace norv {

inline constexpr const char* CALL_PILL_LABEL = "call-pill";
inline constexpr const char* CALL_PILL_TITLE = "Norv is recording your call";

// Starts the task that claims the slot, checks the meeting with the server, starts the
// recorder, tells the server that recording starts, then shows the pill and starts the
// uploads. Returns at once; any thread.
void start_recording(Call& call, const Server& server, std::string meeting);

// The start task's body (blocks on the server and the recorder's start report).
void run_start_recording(Call& call, const Server& server, const std::string& meeting);

// Empties the slot and raises the recording's stop flag; nothing when none runs. Never
// waits for the recorder or the uploads. Any thread.
void stop_recording(Call& call);

// Empties the slot only when it still holds the recording of `stop`.
void forget_recording(Call& call, const StopFlag& stop);

bool is_recording(Call& call);

// "Recording your call · M:SS" while a recording runs, else none.
std::optional<std::string> call_pill_text(Call& call);

// Shows the pill text (or hides the pill) and refreshes the tray. Any thread.
void refresh_call_pill(Call& call);

// Waits while uploads are in flight, at most 150 x 100 ms. Blocking; a task's.
void wait_for_uploads(Call& call, const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace norv
