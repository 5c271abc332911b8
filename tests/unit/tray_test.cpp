/*
 * Tests the tray's pure parts: the badge painted onto the RGBA icon, and PNG encoding and decoding
 * of that icon. It also covers the fixed list of menu entries, the action each id maps to, and the
 * refresh logic that compares the last shown values with new ones and lists only the tray items to
 * change. TrayCache keeps the last applied TrayShown, so refresh_tray_cache hands changes over
 * only when a value differs.
 */
#include <gtest/gtest.h>

#include <map>

#include "tray/tray_icon.h"
#include "tray/tray_menu.h"
#include "tray/tray_png.h"
#include "tray/tray_refresh.h"

namespace norv {
namespace {

using K = TrayChangeKind;

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Pixel& p) {
  return o << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// Pixels are stored row by row, four bytes each in RGBA order, so (x, y) starts at byte (y * width
// + x) * 4; in a 32-wide image, (24, 24) starts at byte 3168.
Pixel pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(y * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void set_pixel(RgbaImage& image, uint32_t x, uint32_t y, Pixel v) {
  uint8_t* p = &image.pixels[(y * image.width + x) * 4];
  p[0] = static_cast<uint8_t>(v.r);
  p[1] = static_cast<uint8_t>(v.g);
  p[2] = static_cast<uint8_t>(v.b);
  p[3] = static_cast<uint8_t>(v.a);
}

// Four spots around the badge. (24, 24) lies inside the disc and takes the badge colour whatever
// was there, and (29, 29) is painted white. (31, 31) in the corner is outside and left alone. (17,
// 24) on the rim is partly covered, so its colour lands between the badge colour and the icon
// colour beneath it.
TEST(TrayBadge, TheFourEdgePixels) {
  RgbaImage image{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  set_pixel(image, 24, 24, {1, 2, 3, 4});
  set_pixel(image, 17, 24, {233, 197, 143, 255});
  set_pixel(image, 31, 31, {9, 8, 7, 6});
  paint_badge(image);
  EXPECT_EQ(pixel(image, 24, 24), (Pixel{229, 84, 75, 255}));
  EXPECT_EQ(pixel(image, 29, 29), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(image, 31, 31), (Pixel{9, 8, 7, 6}));
  EXPECT_EQ(pixel(image, 17, 24), (Pixel{231, 131, 104, 255}));
}

TEST(TrayBadge, OnTheTrayPicture) {
  // true asks for the badged picture. Both come from the same icon, so the pixels compared here
  // tie the edge cases above to the real image.
  auto plain = tray_icon_image(false);
  auto badged = tray_icon_image(true);
  ASSERT_TRUE(plain && badged);
  ASSERT_EQ(plain->width, 32u);
  ASSERT_EQ(plain->height, 32u);
  // The picture has the colours the badge edge cases assume at those places.
  EXPECT_EQ(pixel(*plain, 17, 24), (Pixel{233, 197, 143, 255}));
  EXPECT_EQ(pixel(*plain, 29, 29).a, 0);
  EXPECT_EQ(pixel(*plain, 31, 31).a, 0);
  EXPECT_EQ(pixel(*plain, 16, 16), (Pixel{23, 20, 15, 255}));  // the mark's diagonal

  EXPECT_EQ(pixel(*badged, 24, 24), (Pixel{229, 84, 75, 255}));
  EXPECT_EQ(pixel(*badged, 29, 29), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*badged, 31, 31), pixel(*plain, 31, 31));
  EXPECT_EQ(pixel(*badged, 17, 24), (Pixel{231, 131, 104, 255}));
  // The top-left quarter is far from the badge and untouched.
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(pixel(*badged, x, y), pixel(*plain, x, y));
  }
}

TEST(TrayBadge, AnyImageSizeAndEmptyImages) {
  // Painting an image with no pixels does nothing rather than failing.
  RgbaImage empty;
  paint_badge(empty);
  EXPECT_TRUE(empty.pixels.empty());
  RgbaImage wide{64, 16, std::vector<uint8_t>(64 * 16 * 4, 0)};
  paint_badge(wide);
  // r = 14.08, so the centre lies at (49.42, 1.42): the disc sits in the bottom-right
  // corner by the arithmetic, even though it is clipped at the top.
  EXPECT_EQ(pixel(wide, 49, 1), (Pixel{229, 84, 75, 255}));
  // (0, 15), far from the badge centre, stays transparent.
  EXPECT_EQ(pixel(wide, 0, 15).a, 0);
}

TEST(TrayPng, RoundTripKeepsEveryPixel) {
  auto image = tray_icon_image(true);
  ASSERT_TRUE(image);
  // The encoded text must begin with the eight-byte PNG signature, and decoding must give back the
  // same width and the same bytes.
  auto png = encode_png(*image);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  auto back = decode_png(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 32u);
  EXPECT_EQ(back->pixels, image->pixels);
  // An image with no pixels can't be encoded, and text without the signature can't be decoded.
  EXPECT_FALSE(encode_png(RgbaImage{}));
  EXPECT_FALSE(decode_png("not a png"));
}

TEST(TrayMenu, ElevenEntriesInOrder) {
  // The first argument sets the screen entry's check mark; the pair is the update item's label and
  // whether it is enabled. Each entry reads as id, kind, label, enabled and checked. The
  // agent-state and screen-stop items are shown disabled here.
  auto entries = tray_menu_entries(true, {"Norv 0.0.12", false});
  using E = TrayEntryKind;
  const std::vector<TrayEntry> expected = {
      {"open", E::item, "Open Norv", true, false},
      {"needs", E::item, "Nothing needs you", true, false},
      {"", E::separator, "", true, false},
      {"lend", E::item, "Lend this computer\u2026", true, false},
      {"agent-state", E::item, "Not lent", false, false},
      {"screen", E::check_item, "Lend this computer's screen", true, true},
      {"screen-stop", E::item, "No bot is using your computer", false, false},
      {"connect", E::item, "Server and sign-in\u2026", true, false},
      {"", E::separator, "", true, false},
      {"update", E::item, "Norv 0.0.12", false, false},
      {"quit", E::item, "Quit Norv", true, false},
  };
  EXPECT_EQ(entries, expected);
  // Index 5 is the screen entry and index 9 the update entry.
  auto later = tray_menu_entries(false, {"Restart to update to 0.0.13", true});
  EXPECT_FALSE(later[5].checked);
  EXPECT_EQ(later[9], (TrayEntry{"update", E::item, "Restart to update to 0.0.13", true, false}));
}

TEST(TrayMenu, UpdateItemFollowsThePendingVersion) {
  // With no pending version the label just names the running one and can't be clicked; a pending
  // version offers a restart.
  EXPECT_EQ(update_item_label(std::nullopt, "0.0.12"), (UpdateItemLabel{"Norv 0.0.12", false}));
  EXPECT_EQ(update_item_label("0.0.13", "0.0.12"),
            (UpdateItemLabel{"Restart to update to 0.0.13", true}));
}

TEST(TrayMenu, ActionsById) {
  // Ids are matched exactly, so an entry without an action, a differently cased id and the empty
  // id all give none; open and needs share one action.
  const std::pair<const char*, TrayMenuAction> cases[] = {
      {"open", TrayMenuAction::open_main},
      {"needs", TrayMenuAction::open_main},
      {"lend", TrayMenuAction::open_lend},
      {"connect", TrayMenuAction::open_connect},
      {"screen", TrayMenuAction::toggle_screen},
      {"screen-stop", TrayMenuAction::stop_activity},
      {"update", TrayMenuAction::install_update},
      {"quit", TrayMenuAction::quit},
      {"agent-state", TrayMenuAction::none},
      {"Quit", TrayMenuAction::none},
      {"", TrayMenuAction::none},
  };
  for (auto [id, action] : cases) EXPECT_EQ(tray_menu_action(id), action) << id;
}

TEST(TrayRefresh, TextsForZeroOneAndTwoNeeds) {
  // Only the exact status text needs_you is counted, so the differently cased d is not.
  std::map<std::string, std::string> threads = {
      {"a", "needs_you"}, {"b", "needs_you"}, {"c", "working"}, {"d", "Needs_You"}};
  ASSERT_EQ(count_needs_you(threads), 2u);

  struct Case {
    size_t needs;
    const char* item;
    bool has_title;
    const char* title;
    const char* tooltip;
  };
  // From an empty cache all seven changes appear: index 3 is the needs item, 5 the title and 6 the
  // tooltip. The title's flag says whether a title shows at all. One need takes the singular
  // wording and any other count the plural; zero shows no title and a bare tooltip.
  const Case cases[] = {
      {0, "Nothing needs you", false, "", "Norv"},
      {1, "1 thing needs you", true, "1", "Norv: 1 thing needs you"},
      {2, "2 things need you", true, "2", "Norv: 2 things need you"},
      {12, "12 things need you", true, "12", "Norv: 12 things need you"},
  };
  for (const auto& c : cases) {
    auto changes = tray_changes(TrayCache().applied, TrayShown{c.needs, "Not lent", ""});
    ASSERT_EQ(changes.size(), 7u);
    EXPECT_EQ(changes[3], (TrayChange{K::needs_text, c.item, false}));
    EXPECT_EQ(changes[5], (TrayChange{K::title, c.title, c.has_title}));
    EXPECT_EQ(changes[6], (TrayChange{K::tooltip, c.tooltip, false}));
  }
}

TEST(TrayRefresh, ChangesComeInTheirOrder) {
  // Changes come in a fixed order: stop text, stop flag, badge, needs text, agent state, title,
  // tooltip. An activity becomes the stop item's label, enables the item and sets the badge, so
  // the badge follows the activity, not the count of needs.
  auto changes = tray_changes(TrayShown{0, "", ""},
                              TrayShown{1, "Lending 1 folder", "Recording your call \u00b7 0:05"});
  const std::vector<TrayChange> expected = {
      {K::screen_stop_text, "Stop: Recording your call \u00b7 0:05", false},
      {K::screen_stop_enabled, "", true},
      {K::icon_badge, "", true},
      {K::needs_text, "1 thing needs you", false},
      {K::agent_state_text, "Lending 1 folder", false},
      {K::title, "1", true},
      {K::tooltip, "Norv: 1 thing needs you", false},
  };
  EXPECT_EQ(changes, expected);

  // Only the items whose value differs: the activity ending touches the stop item and the
  // badge, not the texts that stay.
  auto idle =
      tray_changes(TrayShown{1, "Lending 1 folder", "x"}, TrayShown{1, "Lending 1 folder", ""});
  const std::vector<TrayChange> ended = {
      {K::screen_stop_text, "No bot is using your computer", false},
      {K::screen_stop_enabled, "", false},
      {K::icon_badge, "", false},
  };
  EXPECT_EQ(idle, ended);
}

TEST(TrayRefresh, OnlyChangedItemsAreApplied) {
  struct Case {
    const char* name;
    TrayShown last, now;
    std::vector<TrayChangeKind> want;
  };
  const Case cases[] = {
      // A call's tick: the icon, the title and the tooltip stay as they are.
      {"a call's second passes",
       {0, "Not lent", "Recording your call \u00b7 0:05"},
       {0, "Not lent", "Recording your call \u00b7 0:06"},
       {K::screen_stop_text}},
      {"a thread needs you",
       {0, "Not lent", ""},
       {1, "Not lent", ""},
       {K::needs_text, K::title, K::tooltip}},
      {"needs one more",
       {1, "Not lent", ""},
       {2, "Not lent", ""},
       {K::needs_text, K::title, K::tooltip}},
      {"lending starts", {0, "Not lent", ""}, {0, "Lending 1 folder", ""}, {K::agent_state_text}},
      {"a call starts",
       {0, "Not lent", ""},
       {0, "Not lent", "Recording your call \u00b7 0:00"},
       {K::screen_stop_text, K::screen_stop_enabled, K::icon_badge}},
  };
  for (const Case& c : cases) {
    std::vector<TrayChangeKind> kinds;
    for (const TrayChange& change : tray_changes(c.last, c.now)) kinds.push_back(change.kind);
    EXPECT_EQ(kinds, c.want) << c.name;
  }
}

TEST(TrayRefresh, CacheAppliesFirstThenOnlyOnChange) {
  TrayCache cache;
  std::vector<std::vector<TrayChange>> handed;
  auto hand_over = [&](std::vector<TrayChange> c) { handed.push_back(std::move(c)); };

  // The first refresh applies even when everything is empty.
  EXPECT_TRUE(refresh_tray_cache(cache, TrayShown{0, "", ""}, hand_over));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].size(), 7u);
  // Even a count of 0 gives the needs item its text.
  EXPECT_EQ(handed[0][3], (TrayChange{K::needs_text, "Nothing needs you", false}));

  // The same values again hand nothing over.
  EXPECT_FALSE(refresh_tray_cache(cache, TrayShown{0, "", ""}, hand_over));
  EXPECT_EQ(handed.size(), 1u);

  // Any one of the three values differing applies the items it changes and is remembered.
  for (const TrayShown& next : {TrayShown{1, "", ""}, TrayShown{1, "Not lent", ""},
                                TrayShown{1, "Not lent", "Recording your call \u00b7 0:01"}}) {
    // Each value is applied once and its repeat hands nothing over, which shows the cache took in
    // the new value.
    EXPECT_TRUE(refresh_tray_cache(cache, next, hand_over));
    EXPECT_FALSE(refresh_tray_cache(cache, next, hand_over));
  }
  ASSERT_EQ(handed.size(), 4u);
  EXPECT_EQ(handed[1].size(), 3u);  // the needs text, the title and the tooltip
  EXPECT_EQ(handed[2].size(), 1u);  // the agent-state text
  EXPECT_EQ(handed[3].size(), 3u);  // the stop item's text and flag, the badge
  EXPECT_EQ(cache.applied, (TrayShown{1, "Not lent", "Recording your call \u00b7 0:01"}));
}

TEST(TrayRefresh, RecordingWinsOverTheScreen) {
  EXPECT_EQ(tray_activity(std::string("call"), std::string("screen")), "call");
  EXPECT_EQ(tray_activity(std::nullopt, std::string("screen")), "screen");
  EXPECT_EQ(tray_activity(std::nullopt, std::nullopt), "");
}

}  // namespace
}  // namespace norv
