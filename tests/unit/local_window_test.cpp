/*
 * Checks allowed_in_local_window against a table of URIs: only norv pages on the exact host
 * localhost with a path load, plus about:blank and about:srcdoc without a fragment; look-alike
 * hosts, the bare origin and every other scheme are refused.
 */
#include <gtest/gtest.h>

#include "shell/local_origin.h"

namespace norv {
namespace {

TEST(LocalWindow, OnlyOurPagesAndBlankDocumentsLoad) {
  struct Case {
    std::string_view uri;
    bool allowed;
  };
  const Case cases[] = {
      {"norv://localhost/connect.html", true},
      {"norv://localhost/lend.html?x#y", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"norv://localhost.evil/connect.html", false},
      {"norv://localhost", false},
      {"https://example.test/", false},
      {"http://127.0.0.1:8080/", false},
      {"data:text/html,<script>1</script>", false},
      {"blob:norv://localhost/1", false},
      {"javascript:alert(1)", false},
      {"about:blank#x", false},
      {"file:///etc/passwd", false},
  };
  // The URI is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(allowed_in_local_window(c.uri), c.allowed) << c.uri;
}

}  // namespace
}  // namespace norv
