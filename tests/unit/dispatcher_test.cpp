/*
 * Checks three client helpers. check_sign_in_link accepts a pasted link only when it is the
 * connected server's verify path, and returns it normalized. string_arg, bool_arg and
 * optional_bool_arg read typed arguments and name the command and key when one is wrong.
 * random_key produces keys of a fixed form. The tests share no state.
 */
#include "client/dispatcher.h"

#include <gtest/gtest.h>

#include "base/random_key.h"
#include "client/command_args.h"

namespace norv {
namespace {

TEST(OpenSignInLink, AcceptsOnlyTheServersVerifyPath) {
  const std::optional<std::string> server = "https://norv.example.org";
  struct Case {
    std::optional<std::string> server;
    const char* link;
    const char* want;  // the accepted link, or the error text
    bool ok;
  };
  // The cases show the normalization. Surrounding whitespace is trimmed and the default port 443
  // is dropped, while the query and fragment are kept. A trailing slash, port 8443, plain http or
  // another host all get the same refusal naming the server. Text that isn't an absolute link, a
  // bare path included, gets the shorter error. With no server at all, the connect error comes
  // first.
  const Case cases[] = {
      {std::nullopt, "https://norv.example.org/api/auth/verify?token=x",
       "Connect to a server first", false},
      {server, "  https://norv.example.org/api/auth/verify?token=abc#f \n",
       "https://norv.example.org/api/auth/verify?token=abc#f", true},
      {server, "https://norv.example.org:443/api/auth/verify",
       "https://norv.example.org/api/auth/verify", true},
      {server, "https://norv.example.org/api/auth/verify/",
       "That isn't a sign-in link for https://norv.example.org", false},
      {server, "https://norv.example.org:8443/api/auth/verify",
       "That isn't a sign-in link for https://norv.example.org", false},
      {server, "http://norv.example.org/api/auth/verify",
       "That isn't a sign-in link for https://norv.example.org", false},
      {server, "https://evil.example/api/auth/verify",
       "That isn't a sign-in link for https://norv.example.org", false},
      {server, "not a link", "That isn't a link", false},
      {server, "/api/auth/verify", "That isn't a link", false},
  };
  for (const auto& c : cases) {
    auto result = check_sign_in_link(c.server, c.link);
    ASSERT_EQ(result.ok(), c.ok) << c.link;
    // One comparison covers both outcomes: the accepted link on success, or the error text on
    // failure.
    EXPECT_EQ(c.ok ? *result : result.error(), c.want) << c.link;
  }
}

TEST(CommandArgs, MissingOrIllTypedArgumentsNameCommandAndKey) {
  // Each key is wrong for some reader. address is a number, on is the string "true" rather than a
  // boolean, canChange is null, and only ok is a real boolean.
  Json args = {{"address", 5}, {"on", "true"}, {"canChange", nullptr}, {"ok", true}};
  auto address = string_arg(args, "set_server", "address");
  ASSERT_FALSE(address);
  EXPECT_NE(address.error().find("set_server"), std::string::npos);
  EXPECT_NE(address.error().find("address"), std::string::npos);
  EXPECT_FALSE(string_arg(Json::object(), "set_server", "address"));
  EXPECT_FALSE(bool_arg(args, "agent_toggle", "on"));
  EXPECT_TRUE(*bool_arg(args, "x", "ok"));
  // optional_bool_arg treats null and a missing key alike: both give a successful result holding
  // an empty optional. A wrong type such as the string "true" still fails.
  EXPECT_EQ(*optional_bool_arg(args, "agent_set_folder", "canChange"), std::nullopt);
  EXPECT_EQ(*optional_bool_arg(Json::object(), "agent_set_folder", "canChange"), std::nullopt);
  EXPECT_EQ(*optional_bool_arg(args, "agent_set_folder", "ok"), std::optional<bool>(true));
  EXPECT_FALSE(optional_bool_arg(args, "agent_set_folder", "on"));
}

TEST(RandomKey, ThirtyTwoLowercaseHexDigitsAndNeverRepeats) {
  std::string previous;
  // Each key is compared only with the one before it, so this catches a generator stuck on one
  // value, not every possible repeat among the 200.
  for (int i = 0; i < 200; ++i) {
    std::string key = random_key();
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_NE(key, previous);
    previous = key;
  }
}

}  // namespace
}  // namespace norv
