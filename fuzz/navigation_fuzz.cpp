// The main window's navigation rule and action links. The first byte picks the window's
// kind; the rest is the address. A subframe's action link never acts; only the web app's
// own origin, in-page schemes and the provider's https sign-in pages load in place; only
// web and mail addresses go to the browser; routes keep to the windows they belong to.
#include <cstdint>

#include "client/navigation.h"
#include "fuzz_check.h"
#include "manifest/identity.h"

namespace {

const norv::Url& main_url() {
  static const norv::Url url = *norv::Url::parse("https://app.example.test/home");
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool cloud = data[0] & 1;
  const bool this_computer = data[0] & 2;
  norv::NavigationContext context = norv::make_navigation_context(
      cloud ? std::string(norv::CLOUD_URL) : "https://app.example.test", main_url(),
      this_computer ? std::optional<std::string>("this-computer") : std::nullopt);
  const std::string_view text = fuzz_text(data + 1, size - 1);

  auto address = norv::Url::parse(text);
  const norv::NavigationDecision in_frame = norv::route_navigation(context, text, false);
  const norv::NavigationDecision in_main = norv::route_navigation(context, text, true);
  if (!address) {
    FUZZ_CHECK(std::holds_alternative<norv::CancelNavigation>(in_frame));
    FUZZ_CHECK(std::holds_alternative<norv::CancelNavigation>(in_main));
    return 0;
  }
  const std::string& scheme = address->scheme();
  const bool action_link = scheme == norv::ACTION_LINK_SCHEME;
  if (action_link) {
    FUZZ_CHECK(std::holds_alternative<norv::CancelNavigation>(in_frame));
  } else {
    FUZZ_CHECK(in_frame.index() == in_main.index());
  }

  if (norv::allows(in_main)) {
    const bool own = address->origin() == "https://app.example.test";
    const bool in_page = scheme == "about" || scheme == "blob" || scheme == "data";
    const bool provider =
        scheme == "https" && address->host() && norv::is_identity_provider_host(*address->host());
    FUZZ_CHECK(own || in_page || provider);
  } else if (const auto* open = std::get_if<norv::OpenInBrowser>(&in_main)) {
    auto target = norv::Url::parse(open->address);
    FUZZ_CHECK(target.ok());
    const std::string& s = target->scheme();
    FUZZ_CHECK(s == "http" || s == "https" || s == "mailto");
  } else if (!std::holds_alternative<norv::CancelNavigation>(in_main)) {
    FUZZ_CHECK(action_link);  // every route is an action link's
  }
  if (const auto* list = std::get_if<norv::WorkspacesRoute>(&in_main)) {
    FUZZ_CHECK(cloud && list->list.size() <= 50);
  }
  if (std::holds_alternative<norv::BringInRoute>(in_main)) FUZZ_CHECK(cloud);
  if (std::holds_alternative<norv::MoveRoute>(in_main)) FUZZ_CHECK(this_computer);
  return 0;
}
