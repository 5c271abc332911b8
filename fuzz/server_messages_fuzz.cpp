// The live session's inputs. The first byte picks what the rest is:
//   0: a message from the event stream; what it reads, written back as the service
//      would send it, reads as the same message.
//   1: a WebSocket address; what it accepts has a host without the address's
//      delimiters, a port, and a target that starts with "/".
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "server/live_session.h"
#include "net/websocket_client.h"

namespace {

nlohmann::json written(const norv::ServerMessage& message) {
  if (const auto* notify = std::get_if<norv::NotifyMessage>(&message)) {
    return {{"type", "notify"}, {"tag", notify->tag}, {"title", notify->title},
            {"body", notify->body}};
  }
  if (const auto* approval = std::get_if<norv::ApprovalMessage>(&message)) {
    nlohmann::json inner = {{"summary", approval->summary}, {"threadId", approval->thread_id}};
    if (approval->bot_id) inner["botId"] = *approval->bot_id;
    return {{"type", "approval.requested"}, {"approval", inner}};
  }
  const auto& thread = std::get<norv::ThreadMessage>(message);
  return {{"type", "thread.upserted"}, {"thread", {{"id", thread.id}, {"status", thread.status}}}};
}

void message(std::string_view text) {
  auto read = norv::parse_server_message(text);
  if (!read) return;
  // Texts that are not valid UTF-8 cannot be written back as JSON; the reader took them
  // from JSON, so they always are.
  auto again = norv::parse_server_message(written(*read).dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *read);
}

void address(std::string_view text) {
  auto target = norv::parse_websocket_url(text);
  if (!target) return;
  FUZZ_CHECK(!target->host.empty());
  FUZZ_CHECK(target->host.find_first_of("/?#@") == std::string::npos);
  FUZZ_CHECK(target->port != 0);
  FUZZ_CHECK(!target->target.empty() && target->target[0] == '/');
  FUZZ_CHECK(target->target.find('#') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    message(text);
  } else {
    address(text);
  }
  return 0;
}
