/*
 * Runs the two halves of a move. move_to_cloud streams this computer's export into move.json,
 * records the move in the settings and switches to the cloud; bring_in posts the kept file to the
 * cloud's import and, on success, deletes it and clears the setting. A MoveSlot on the shared
 * `running` flag lets only one of them run at a time, and each outcome goes back to the web app as
 * a page event.
 */
#include "moving/moving.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "config/config.h"
#include "moving/move_error_text.h"
#include "moving/move_file.h"
#include "net/http_client.h"

namespace norv {

namespace fs = std::filesystem;

namespace {

// A client of its own for each move: a whole workspace may take minutes and many
// megabytes, so the limits are the move's own.
Result<std::shared_ptr<HttpClient>> moving_client(const MovingHooks& hooks) {
  HttpClientOptions options;
  options.time_limit = hooks.time_limit;
  options.max_body_bytes = MOVE_MAX_BODY_BYTES;
  auto client = HttpClient::create(options);
  if (client) return client;
  // If a client with the move's time limit cannot be made, one more attempt is made with a limit
  // of zero, which libcurl takes as no overall time limit.
  options.time_limit = std::chrono::milliseconds{0};
  return HttpClient::create(options);
}

// Holds `Moving::running` while it lives, when it was free.
class MoveSlot {
 public:
  // exchange returns the old value, so only the caller that found the flag false claims it; the
  // destructor clears the flag only for that caller, so a refused one never frees a slot it does
  // not hold.
  explicit MoveSlot(Moving& moving) : moving_(moving), claimed_(!moving.running.exchange(true)) {}
  ~MoveSlot() {
    if (claimed_) moving_.running.store(false);
  }
  MoveSlot(const MoveSlot&) = delete;
  MoveSlot& operator=(const MoveSlot&) = delete;
  bool claimed() const { return claimed_; }

 private:
  Moving& moving_;
  bool claimed_;
};

std::optional<fs::path> move_file(const MovingHooks& hooks) {
  return hooks.move_file_path ? hooks.move_file_path() : std::nullopt;
}

// Steps of a move up to the switch; the first failure is the result.
Status export_and_switch(const MovingHooks& hooks, const std::string& server,
                         const std::string& slug) {
  auto cookies = hooks.webview_cookie_header(server);
  if (!cookies) return error(cookies.error());
  auto client = moving_client(hooks);
  ExportSink sink([&] { return move_file(hooks); });
  Result<HttpResponse> reply =
      client ? (*client)->send_streaming(
                   HttpRequest{"GET", server + "/api/move/export", {{"cookie", *cookies}}, {}},
                   [&](long status, std::string_view piece) { return sink.take(status, piece); })
             : Result<HttpResponse>(error(client.error()));
  if (!reply) {
    log_line("move", reply.error());
    return error(LOCAL_UNREACHABLE_TEXT);
  }
  // A non-2xx answer shows the server's own text; the sink writes to disk only for 2xx, so its
  // failure is checked after.
  if (!reply->ok()) return error(move_error_text(reply->status, sink.refusal()));
  if (sink.failure()) return error(*sink.failure());
  if (!reply->body_complete) return error(reply->body_error);
  // move.json is in place before the settings record the move, so `moving` is set only once there
  // is an export to bring in.
  if (Status kept = sink.commit(); !kept) return kept;

  Status saved = edit_config([&](Config& config) {
    config.moving = slug;
    config.open_workspace = slug;
    return true;
  });
  if (!saved) return saved;
  // The switch runs last; if it fails, move.json and `moving` stay as they are.
  return hooks.start_this_computer(hooks.cloud_url);
}

Result<Json> import_export(const MovingHooks& hooks) {
  std::optional<fs::path> path = move_file(hooks);
  if (!path) return error("No config folder");
  KeptExport kept(*path);
  if (kept.gone()) return error(MOVE_GONE_TEXT);
  auto cookies = hooks.webview_cookie_header(hooks.cloud_url);
  if (!cookies) return error(cookies.error());
  auto client = moving_client(hooks);
  std::string body;
  Result<HttpResponse> reply =
      client ? (*client)->send_streaming(
                   HttpRequest{"POST",
                               hooks.cloud_url + "/api/move/import?pause=1",
                               {{"cookie", *cookies}, {"content-type", "application/json"}},
                               {}},
                   [&](long, std::string_view piece) {
                     body.append(piece);
                     return true;
                   },
                   &kept.source())
             : Result<HttpResponse>(error(client.error()));
  // Checked before the reply: a read that comes up short also aborts the upload, and that is
  // reported as the export being gone rather than the cloud being unreachable.
  if (kept.gone()) return error(MOVE_GONE_TEXT);
  if (!reply) {
    log_line("bring in", reply.error());
    return error(CLOUD_UNREACHABLE_TEXT);
  }
  if (!reply->ok()) return error(move_error_text(reply->status, body));
  if (!reply->body_complete) return error(reply->body_error);
  std::optional<Json> answer = parse_json(body);
  if (!answer) return error("Norv Cloud's answer isn't JSON.");
  return *answer;
}

}  // namespace

void move_to_cloud(Moving& moving, const MovingHooks& hooks, const std::string& server,
                   const std::string& slug) {
  MoveSlot slot(moving);
  if (!slot.claimed()) {
    hooks.dispatch_page_event("norv-desktop-move-error", MOVE_RUNNING_TEXT);
    return;
  }
  if (Status moved = export_and_switch(hooks, server, slug); !moved)
    hooks.dispatch_page_event("norv-desktop-move-error", moved.error());
}

void bring_in(Moving& moving, const MovingHooks& hooks) {
  MoveSlot slot(moving);
  if (!slot.claimed()) {
    hooks.dispatch_page_event("norv-desktop-moved", Json{{"error", MOVE_RUNNING_TEXT}});
    return;
  }
  Result<Json> answer = import_export(hooks);
  if (!answer) {
    hooks.dispatch_page_event("norv-desktop-moved", Json{{"error", answer.error()}});
    return;
  }
  // Only a successful import deletes move.json and clears `moving`; each failure above leaves both
  // for another try.
  finish_moving(move_file(hooks));
  hooks.dispatch_page_event("norv-desktop-moved", Json{{"move", *answer}});
}

void finish_moving(const std::optional<fs::path>& move_file) {
  if (move_file) {
    std::error_code ec;
    fs::remove(*move_file, ec);
    remove_stale_temporaries(*move_file);
  }
  (void)edit_config([](Config& config) {
    if (!config.moving) return false;
    config.moving.reset();
    return true;
  });
}

}  // namespace norv
