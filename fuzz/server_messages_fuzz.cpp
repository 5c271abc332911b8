// The live session's inputs. The first byte picks what the rest is:
//   0: a message from the event stream; what it reads, written back as the service
//      would send it, reads as the same message.
//   1: a WebSocket address; what it accepts has a host without the address's
//      delimiters, a port, and a target that starts with "/".
//   2: a recipe: the bytes build a message as the service might send it (each member
//      a text, missing, or of another type; unknown members beside them); reading it
//      gives every field: the text where one was sent, else the field's default.
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "fuzz_record.h"
#include "net/websocket_client.h"
#include "server/live_session.h"

namespace {

nlohmann::json written(const norv::ServerMessage& message) {
  if (const auto* notify = std::get_if<norv::NotifyMessage>(&message)) {
    return {
        {"type", "notify"}, {"tag", notify->tag}, {"title", notify->title}, {"body", notify->body}};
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

// One member as the service might send it: a text (returned, since the field reads it),
// or missing or of another type (the field then reads as its default).
std::optional<std::string> member(FuzzedDataProvider& in, nlohmann::json& object, const char* key) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return std::nullopt;
    case 1: object[key] = nullptr; return std::nullopt;
    case 2: object[key] = in.ConsumeIntegral<int16_t>(); return std::nullopt;
    case 3: object[key] = nlohmann::json::array({fuzz_utf8(in)}); return std::nullopt;
    case 4: object[key] = {{key, fuzz_utf8(in)}}; return std::nullopt;
    default: {
      std::string text = fuzz_utf8(in);
      object[key] = text;
      return text;
    }
  }
}

void unknown_members(FuzzedDataProvider& in, nlohmann::json& object) {
  for (int i = 0; i < 2 && in.ConsumeBool(); ++i) object["x" + fuzz_utf8(in, 4)] = fuzz_utf8(in);
}

// An inner record that may come as something other than an object: all its fields then
// read as their defaults.
void inner(FuzzedDataProvider& in, nlohmann::json& outer, const char* key, nlohmann::json&& record,
           const std::function<void()>& to_defaults) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: to_defaults(); return;
    case 1:
      outer[key] = nlohmann::json::array({record});
      to_defaults();
      return;
    case 2:
      outer[key] = fuzz_utf8(in);
      to_defaults();
      return;
    default: outer[key] = std::move(record); return;
  }
}

void recipe(FuzzedDataProvider& in) {
  nlohmann::json sent = nlohmann::json::object();
  norv::ServerMessage expected;
  unknown_members(in, sent);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      sent["type"] = "notify";
      norv::NotifyMessage notify;
      notify.tag = member(in, sent, "tag").value_or("");
      notify.title = member(in, sent, "title").value_or("Norv");
      notify.body = member(in, sent, "body").value_or("");
      expected = notify;
      break;
    }
    case 1: {
      sent["type"] = "approval.requested";
      norv::ApprovalMessage approval;
      nlohmann::json record = nlohmann::json::object();
      unknown_members(in, record);
      approval.bot_id = member(in, record, "botId");
      approval.summary = member(in, record, "summary").value_or("Open Norv to answer.");
      approval.thread_id = member(in, record, "threadId").value_or("");
      inner(in, sent, "approval", std::move(record), [&] {
        approval = {{}, "Open Norv to answer.", ""};
      });
      expected = approval;
      break;
    }
    default: {
      sent["type"] = "thread.upserted";
      norv::ThreadMessage thread;
      nlohmann::json record = nlohmann::json::object();
      unknown_members(in, record);
      thread.id = member(in, record, "id").value_or("");
      thread.status = member(in, record, "status").value_or("");
      inner(in, sent, "thread", std::move(record), [&] { thread = {}; });
      expected = thread;
      break;
    }
  }
  auto read = norv::parse_server_message(
      sent.dump(in.ConsumeIntegralInRange(-1, 2), ' ', in.ConsumeBool()));
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->index() == expected.index());
  FUZZ_CHECK(*read == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: message(text); break;
    case 1: address(text); break;
    default: {
      FuzzedDataProvider in(data + 1, size - 1);
      recipe(in);
    }
  }
  return 0;
}
