/*
 * Tests how navigation decisions turn into settings changes and outside work. The pure helpers
 * set_onboarded, set_workspace_to_open and is_place_id are checked against in-memory values. The
 * PerformNavigation fixture gives each test its own settings folder and replaces every hook with
 * one that appends a tag and its arguments to calls_. Tests can then compare both the order and
 * the arguments of the work a route asked for. Settings written through perform_navigation are
 * checked by reloading them from disk with load_config.
 */
#include "client/route_effects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/atomic_file.h"
#include "manifest/identity.h"
#include "replace_config.h"
#include "temporary_settings.h"

namespace norv {
namespace {

namespace fs = std::filesystem;

// The return value reports whether the flag changed, so the second call finds it already set and
// returns false.
TEST(RouteSettings, OnboardedIsSetOnce) {
  Config settings;
  EXPECT_TRUE(set_onboarded(settings));
  EXPECT_TRUE(settings.onboarded);
  EXPECT_FALSE(set_onboarded(settings));
}

// The URL must equal CLOUD_URL exactly, so a trailing slash fails. The slug must be one of
// cloud_workspaces, and an absent slug fails too. Every rejected call must leave the copy equal to
// the original.
TEST(RouteSettings, WorkspaceToOpenNeedsTheCloudAndAKnownSlug) {
  Config settings;
  settings.cloud_workspaces = {{"team", "Team"}};
  const std::string cloud(CLOUD_URL);
  Config copy = settings;
  EXPECT_FALSE(set_workspace_to_open(copy, {cloud, "other"}));
  EXPECT_FALSE(set_workspace_to_open(copy, {cloud + "/", "team"}));
  EXPECT_FALSE(set_workspace_to_open(copy, {cloud, std::nullopt}));
  EXPECT_EQ(copy, settings);
  EXPECT_TRUE(set_workspace_to_open(copy, {cloud, "team"}));
  EXPECT_EQ(copy.open_workspace, "team");
}

TEST(RouteSettings, PlaceIds) {
  const Json places =
      Json::parse(R"([{"id":"this-computer"},{"id":"https://s.example"},{"x":1},3])");
  EXPECT_TRUE(is_place_id(places, "https://s.example"));
  EXPECT_TRUE(is_place_id(places, "this-computer"));
  EXPECT_FALSE(is_place_id(places, "https://s.example/"));
  EXPECT_FALSE(is_place_id(Json::object(), "this-computer"));
}

// The settings file lives in a fresh folder for each test; the routes' work is recorded.
class PerformNavigation : public ::testing::Test {
 protected:
  // Each hook records a tag plus its arguments in calls_, so a test can check which work ran, in
  // what order and with what values.
  void SetUp() override {
    hooks_.install_update = [this] { calls_.push_back("update"); };
    hooks_.open_in_browser = [this](const std::string& a) { calls_.push_back("open " + a); };
    hooks_.start_recording = [this](const std::string& m) { calls_.push_back("record " + m); };
    hooks_.lend_folder = [this] { calls_.push_back("lend"); };
    hooks_.lend_screen = [this](const std::string& b, const std::string& n) {
      calls_.push_back("lend-screen " + b + " " + n);
    };
    hooks_.start_browser_signin = [this] { calls_.push_back("signin"); };
    hooks_.move_to_cloud = [this](const std::string& s, const std::string& w) {
      calls_.push_back("move " + s + " " + w);
    };
    hooks_.finish_moving = [this] { calls_.push_back("finish"); };
    hooks_.bring_in = [this] { calls_.push_back("bring-in"); };
    // Only these two ids count as places, which SwitchStoresAKnownWorkspaceThenSwitches relies on
    // to reject an unlisted URL.
    hooks_.places_json = [](const Config&) {
      return Json::array({{{"id", "this-computer"}}, {{"id", std::string(CLOUD_URL)}}});
    };
    hooks_.switch_place = [this](const std::string& to) { calls_.push_back("switch " + to); };
  }

  // A failed ASSERT here returns only from save, not from the calling test.
  void save(const Config& settings) { ASSERT_TRUE(testing::replace_config(settings).ok()); }

  bool perform(const NavigationDecision& decision, const NavigationContext& context) {
    return perform_navigation(decision, context, hooks_);
  }

  testing::TemporarySettings settings_;
  // settings_ is declared first, so it is built before this initializer reads its folder.
  fs::path dir_ = settings_.config_home();
  RouteHooks hooks_;
  std::vector<std::string> calls_;
  NavigationContext cloud_{std::string(CLOUD_URL), std::string(CLOUD_URL), true, false};
  // The loopback address here is what MoveRoute passes on as the first argument of move_to_cloud.
  NavigationContext local_{"http://127.0.0.1:47310", "http://127.0.0.1:47310", false, true};
};

// Only AllowNavigation returns true. Routes that hand work to a hook still return false, and their
// hooks run in the order performed.
TEST_F(PerformNavigation, OnlyAllowGoesOn) {
  EXPECT_TRUE(perform(AllowNavigation{}, cloud_));
  EXPECT_FALSE(perform(CancelNavigation{}, cloud_));
  EXPECT_FALSE(perform(OpenInBrowser{"https://x.example/"}, cloud_));
  EXPECT_FALSE(perform(UpdateRoute{}, cloud_));
  EXPECT_FALSE(perform(SigninRoute{}, cloud_));
  EXPECT_FALSE(perform(LendScreenRoute{"b", "n"}, cloud_));
  EXPECT_EQ(calls_, (std::vector<std::string>{"open https://x.example/", "update", "signin",
                                              "lend-screen b n"}));
}

TEST_F(PerformNavigation, OnboardedIsStored) {
  perform(OnboardedRoute{}, cloud_);
  // Reloading from disk shows the flag was saved, not just set in memory.
  EXPECT_TRUE(load_config().onboarded);
}

TEST_F(PerformNavigation, WorkspacesAreSavedOnlyWhenTheyDiffer) {
  Config settings;
  settings.cloud_workspaces = {{"a", "A"}, {"b", "B"}};
  save(settings);
  // A key the client does not know disappears with any save: it shows whether one happened.
  auto path = *config_path();
  std::string text = *read_whole_file(path);
  text.insert(1, "\"unknown\": 1,");
  ASSERT_TRUE(write_file_atomically(path, text, 0644).ok());

  // An identical list in the same order causes no save.
  perform(WorkspacesRoute{{{"a", "A"}, {"b", "B"}}}, cloud_);
  EXPECT_NE(read_whole_file(path)->find("unknown"), std::string::npos);

  // The same entries in another order count as different, so the file is rewritten and the new
  // order is kept.
  perform(WorkspacesRoute{{{"b", "B"}, {"a", "A"}}}, cloud_);
  EXPECT_EQ(read_whole_file(path)->find("unknown"), std::string::npos);
  EXPECT_EQ(load_config().cloud_workspaces, (std::vector<CloudWorkspace>{{"b", "B"}, {"a", "A"}}));
}

TEST_F(PerformNavigation, MoveOnlyForAListedSlug) {
  Config settings;
  settings.cloud_workspaces = {{"team", "Team"}};
  save(settings);
  perform(MoveRoute{"other"}, local_);
  // The unlisted slug does nothing. The listed one reaches move_to_cloud with the context's
  // address and the slug.
  perform(MoveRoute{"team"}, local_);
  EXPECT_EQ(calls_, (std::vector<std::string>{"move http://127.0.0.1:47310 team"}));
}

// With no pending move, neither form calls a hook. Once moving is set, false calls bring_in and
// true calls finish_moving.
TEST_F(PerformNavigation, BringInNeedsAPendingMove) {
  perform(BringInRoute{false}, cloud_);
  perform(BringInRoute{true}, cloud_);
  EXPECT_TRUE(calls_.empty());
  Config settings;
  settings.moving = "team";
  save(settings);
  perform(BringInRoute{false}, cloud_);
  perform(BringInRoute{true}, cloud_);
  EXPECT_EQ(calls_, (std::vector<std::string>{"bring-in", "finish"}));
}

TEST_F(PerformNavigation, SwitchStoresAKnownWorkspaceThenSwitches) {
  Config settings;
  settings.cloud_workspaces = {{"team", "Team"}};
  save(settings);
  const std::string cloud(CLOUD_URL);

  // An unknown slug stores no workspace but still switches. The unlisted URL is skipped entirely,
  // which is why four calls record only three switches.
  perform(SwitchRoute{cloud, "unknown"}, cloud_);
  EXPECT_EQ(load_config().open_workspace, std::nullopt);
  perform(SwitchRoute{cloud, "team"}, cloud_);
  EXPECT_EQ(load_config().open_workspace, "team");
  perform(SwitchRoute{"https://not-a-place.example", std::nullopt}, cloud_);
  perform(SwitchRoute{"this-computer", std::nullopt}, cloud_);
  EXPECT_EQ(calls_, (std::vector<std::string>{"switch " + cloud, "switch " + cloud,
                                              "switch this-computer"}));
}

// Work this client lacks is left unset: its routes still cancel and change only the settings.
TEST_F(PerformNavigation, UnsetWorkIsSkipped) {
  // With every hook left unset, each route must return false in both contexts. SwitchRoute still
  // stores "team", and the pending move stays untouched.
  Config settings;
  settings.cloud_workspaces = {{"team", "Team"}};
  settings.moving = "team";
  save(settings);
  const std::string cloud(CLOUD_URL);
  const RouteHooks none;
  const std::vector<NavigationDecision> decisions = {OpenInBrowser{"https://x.example/"},
                                                     UpdateRoute{},
                                                     RecordRoute{"m"},
                                                     LendRoute{},
                                                     LendScreenRoute{"b", "n"},
                                                     SigninRoute{},
                                                     MoveRoute{"team"},
                                                     BringInRoute{false},
                                                     BringInRoute{true},
                                                     SwitchRoute{cloud, "team"}};
  for (const auto& decision : decisions) {
    EXPECT_FALSE(perform_navigation(decision, cloud_, none));
    EXPECT_FALSE(perform_navigation(decision, local_, none));
  }
  EXPECT_EQ(load_config().open_workspace, "team");
  EXPECT_EQ(load_config().moving, "team");
}

}  // namespace
}  // namespace norv
