/*
 * Takes over only primary clicks without meta or alt that open elsewhere (target _blank, ctrl or
 * shift) on http, https, mailto or tel links.
 */
#include "shell/link_click.h"

namespace norv {

bool link_click_taken_over(const LinkClick& click) {
  if (click.button != 1 || click.meta || click.alt) return false;
  if (!click.target_blank && !click.ctrl && !click.shift) return false;
  const std::string_view s = click.scheme;
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace norv
