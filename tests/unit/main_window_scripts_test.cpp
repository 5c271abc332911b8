#include "client/init_script.h"
#include "manifest/page_event_script.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(MainInitScript, FillsTheTemplateInOrder) {
  Config settings;
  settings.onboarded = true;
  settings.open_workspace = "team-a";
  settings.moving = "team-b";
  Json places =
      Json::array({Json{{"current", false}, {"id", "this-computer"}, {"kind", "computer"}}});
  const std::string head =
      "window.__NORV_DESKTOP__ = { system: \"linux\", places: "
      "[{\"current\":false,\"id\":\"this-computer\",\"kind\":\"computer\"}], "
      "signIn: true, lend: true, chime: true, open: true, onboarded: true, "
      "openWorkspace: \"team-a\", moving: ";
  EXPECT_EQ(main_init_script(places, settings, /*is_cloud=*/true), head + "\"team-b\" };");
  // Only a window on the cloud learns what is moving.
  EXPECT_EQ(main_init_script(places, settings, /*is_cloud=*/false), head + "null };");
}

TEST(MainInitScript, NothingSetGivesFalseAndNulls) {
  std::string script = main_init_script(Json::array(), Config{}, true);
  EXPECT_NE(script.find("places: [], "), std::string::npos);
  EXPECT_NE(script.find("onboarded: false, openWorkspace: null, moving: null };"),
            std::string::npos);
}

TEST(PageEvents, ScriptTemplate) {
  EXPECT_EQ(page_event_script("norv-desktop-lent", Json{{"path", "/home/a b"}, {"deviceId", "d1"}}),
            "window.dispatchEvent(new CustomEvent('norv-desktop-lent', { detail: "
            "{\"deviceId\":\"d1\",\"path\":\"/home/a b\"} }))");
  EXPECT_EQ(page_event_script("norv-desktop-error", Json("Can't reach Norv: \"x\"")),
            "window.dispatchEvent(new CustomEvent('norv-desktop-error', { detail: "
            "\"Can't reach Norv: \\\"x\\\"\" }))");
}

}  // namespace
}  // namespace norv
