/*
 * Decides whether a host name is one of the identity provider's sign-in hosts: either one of two
 * exact hosts, or the main stem followed by at most two short lowercase labels that libpsl's list
 * confirms to be a registry-run public suffix. The suffix list is loaded once and then shared by
 * every call.
 */
#include "signin/identity_provider_hosts.h"

#include <libpsl.h>

#include <string>

namespace norv {
namespace {

constexpr std::string_view SIGNIN_MAIN_HOST = "accounts.google.com";
constexpr std::string_view SIGNIN_SECOND_HOST = "accounts.youtube.com";
constexpr std::string_view SIGNIN_HOST_STEM = "accounts.google.";

bool is_short_label(std::string_view label) {
  if (label.size() < 2 || label.size() > 3) return false;
  for (char c : label)
    if (c < 'a' || c > 'z') return false;
  return true;
}

// The system's public suffix list when it has one, else the library's built-in copy.
const psl_ctx_t* suffix_list() {
  // A function-local static is built once, even with several threads calling at the same time; the
  // system's list is preferred, and the built-in copy is used when none can be loaded.
  static const psl_ctx_t* list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

bool is_country_suffix(std::string_view suffix) {
  const psl_ctx_t* list = suffix_list();
  // With no list at all, no suffix counts, so only the two exact hosts are accepted.
  if (!list) return false;
  // Only the suffixes that registries run, and no implicit rule for unknown names.
  return psl_is_public_suffix2(list, std::string(suffix).c_str(),
                               PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

}  // namespace

bool is_identity_provider_host(std::string_view host) {
  if (host == SIGNIN_MAIN_HOST || host == SIGNIN_SECOND_HOST) return true;
  if (!host.starts_with(SIGNIN_HOST_STEM)) return false;
  const std::string_view rest = host.substr(SIGNIN_HOST_STEM.size());
  const size_t dot = rest.find('.');
  // For "accounts.google.co.uk", rest is "co.uk", the first label is "co" and the last is "uk";
  // for "accounts.google.de" there is no dot and the last label is "de". With three labels, such
  // as "a.b.c", the last part is "b.c", whose dot fails is_short_label.
  const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (dot != std::string_view::npos && !is_short_label(rest.substr(0, dot))) return false;
  if (!is_short_label(last) || last.size() != 2) return false;
  return is_country_suffix(rest);
}

}  // namespace norv
