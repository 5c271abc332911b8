// The URL opener's link handling as a pure rule: which clicks on links it takes over.
// No state; any thread.
#pragma once

#include <string_view>

namespace norv {

// A click on a link in a page, as the page's event saw it.
struct LinkClick {
  unsigned button = 1;  // GDK numbering: 1 is the primary (left) button
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool target_blank = false;  // the link's target is "_blank"
  std::string_view scheme;    // of the link's parsed URL, without ":"
};

// True when the URL opener's link handling takes the click over: the click is cancelled
// (and the opener is asked, which only windows granted the opener command may do).
bool link_click_taken_over(const LinkClick& click);

}  // namespace norv
