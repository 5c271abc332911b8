// The basic URL parser (a state machine over the input's bytes) and the serializer.
// Every state decision looks at ASCII code points only, so bytes of multi-byte UTF-8
// sequences can be carried one by one; they are percent-encoded in every set.
#include "base/url.h"

#include "base/url_host.h"
#include "base/url_percent.h"
#include "base/utf8.h"

namespace norv {

using url_detail::append_percent_encoded;
using url_detail::EncodeSet;

namespace {

// Outside 0..255: c() returns bytes as unsigned char values, so it never equals an input byte.
constexpr int END_OF_INPUT = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Both "C:" and "C|" count here; only the ':' form counts as normalized.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The two letters count only when followed by the end or by '/', '\\', '?' or '#', so "C:x" is not
// a drive.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lowered first, so "%2E" matches too; the double form accepts any mix such as ".%2E".
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }

bool is_double_dot_segment(std::string_view s) {
  const std::string lower = ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go, then every tab and newline.
std::string clean_input(std::string_view input) {
  // Bytes up to 0x20 cover space and every C0 control; these go only at the ends, while tabs, CR
  // and LF go anywhere: " a\tb\n" becomes "ab".
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  return to_valid_utf8(out);
}

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// One parse of one input. It holds the URL being built, the pending bytes in buffer_, the flags
// that authority and host parsing need, and pointer_, the index of the byte being read.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run() {
    if (!parse()) return error("That isn't a valid URL");
    return std::move(url_);
  }

 private:
  std::string input_;
  // May be null; the states that read it are reached only after a base has been checked for.
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  // Set once an '@' ends userinfo; a second one means the earlier '@' belonged to the userinfo.
  bool at_sign_seen_ = false;
  // While inside "[...]", ':' belongs to an IPv6 literal and does not start the port.
  bool inside_brackets_ = false;
  // Set by the first ':' of userinfo; later bytes go to the password, and further colons are
  // encoded into it.
  bool password_token_seen_ = false;
  // Signed because states step it back by one, or to -1, to read a byte again after the loop's
  // increment.
  ptrdiff_t pointer_ = 0;

  // Past the end this gives END_OF_INPUT; the loop does step at index size, so each state can
  // finish what it gathered.
  int c() const {
    return pointer_ >= 0 && static_cast<size_t>(pointer_) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<size_t>(pointer_)])
               : END_OF_INPUT;
  }
  // The bytes after the current one; empty once the pointer is at or past the last byte.
  std::string_view remaining() const {
    const size_t from = static_cast<size_t>(pointer_) + 1;
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }
  std::string_view from_pointer() const {
    return static_cast<size_t>(pointer_) <= input_.size()
               ? std::string_view(input_).substr(static_cast<size_t>(pointer_))
               : std::string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme_); }

  // A file URL whose only segment is a drive such as "C:" keeps it, so ".." cannot climb above the
  // drive.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  bool parse();
  bool step();
};

// Steps run for pointers 0 through size, where the last reads END_OF_INPUT; a step there that
// moves the pointer back gets another step at the end. "a:b" is stepped at 0, 1, 2 and 3.
bool UrlParser::parse() {
  for (;; ++pointer_) {
    if (!step()) return false;
    if (pointer_ >= static_cast<ptrdiff_t>(input_.size())) break;
  }
  return true;
}

// One step of the state machine at the current pointer; false means failure.
bool UrlParser::step() {
  const int ch = c();
  switch (state_) {
    case State::scheme_start:
      if (is_ascii_alpha(ch)) {
        buffer_.push_back(to_lower(static_cast<char>(ch)));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        // The loop's increment brings the pointer back to this byte, which the new state then
        // reads again.
        --pointer_;
      }
      return true;

    case State::scheme:
      if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
        buffer_.push_back(to_lower(static_cast<char>(ch)));
      } else if (ch == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (!remaining().empty() && remaining().front() == '/') {
          state_ = State::path_or_authority;
          ++pointer_;
        } else {
          // Any other scheme-only form, such as "mailto:x", keeps its path as one string; pathname
          // returns it as it is.
          url_.opaque_path_ = "";
          state_ = State::opaque_path;
        }
      } else {
        buffer_.clear();
        state_ = State::no_scheme;
        // A byte a scheme cannot hold means there was no scheme: "ab/c" starts over at index 0
        // after the increment.
        pointer_ = -1;  // start over from the first code point
      }
      return true;

    case State::no_scheme:
      // Without a base any scheme-less input fails; against a base with an opaque path only a
      // fragment such as "#x" works.
      if (!base_ || (base_->has_opaque_path() && ch != '#')) return false;
      if (base_->has_opaque_path() && ch == '#') {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::relative;
        --pointer_;
      } else {
        state_ = State::file;
        --pointer_;
      }
      return true;

    case State::special_relative_or_authority:
      // "//" after a scheme that matches the base's starts a new authority; anything else resolves
      // against the base.
      if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        --pointer_;
      }
      return true;

    case State::path_or_authority:
      if (ch == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::relative:
      url_.scheme_ = base_->scheme_;
      if (ch == '/' || (special() && ch == '\\')) {
        state_ = State::relative_slash;
      } else {
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (ch == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (ch != END_OF_INPUT) {
          // A path drops the base's query and last segment: "c" against /a/b gives /a/c.
          url_.query_.reset();
          shorten_path();
          state_ = State::path;
          --pointer_;
        }
      }
      return true;

    case State::relative_slash:
      // For special schemes a second '/' or '\\' starts an authority; otherwise the input is an
      // absolute path on the base's host.
      if (special() && (ch == '/' || ch == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (ch == '/') {
        state_ = State::authority;
      } else {
        copy_authority_from_base();
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::special_authority_slashes:
      // Consumes "//" when both are present; otherwise reads the byte again, so "http:example.com"
      // still reaches the authority.
      if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
        ++pointer_;
      } else {
        --pointer_;
      }
      state_ = State::special_authority_ignore_slashes;
      return true;

    case State::special_authority_ignore_slashes:
      // Any run of '/' and '\\' is skipped before the authority.
      if (ch != '/' && ch != '\\') {
        state_ = State::authority;
        --pointer_;
      }
      return true;

    case State::authority:
      if (ch == '@') {
        // The earlier '@' is put back as "%40" ahead of the bytes gathered since it.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                                 static_cast<unsigned char>(b), EncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (ch == END_OF_INPUT || ch == '/' || ch == '?' || ch == '#' ||
                 (special() && ch == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        // Rewinds to the byte before the gathered ones, so host re-reads them: in "u@h/" the
        // pointer goes from '/' back to '@', and the increment reaches 'h'.
        pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::host;
      } else {
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::host:
      if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        // The second argument is true for non-special schemes.
        auto host = url_detail::parse_host(buffer_, !special());
        if (!host) return false;
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::port;
      } else if (ch == END_OF_INPUT || ch == '/' || ch == '?' || ch == '#' ||
                 (special() && ch == '\\')) {
        --pointer_;
        // Special schemes need a host, and non-special ones may have an empty one.
        if (special() && buffer_.empty()) return false;
        auto host = url_detail::parse_host(buffer_, !special());
        if (!host) return false;
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::port:
      if (is_ascii_digit(ch)) {
        buffer_.push_back(static_cast<char>(ch));
      } else if (ch == END_OF_INPUT || ch == '/' || ch == '?' || ch == '#' ||
                 (special() && ch == '\\')) {
        if (!buffer_.empty()) {
          uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<uint32_t>(d - '0');
            if (port > 65535) return false;
          }
          if (default_port(url_.scheme_) == port)
            url_.port_.reset();
          else
            url_.port_ = static_cast<uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
      } else {
        return false;
      }
      return true;

    case State::file:
      url_.scheme_ = "file";
      // File URLs always have a host, empty unless one is given.
      url_.host_ = "";
      if (ch == '/' || ch == '\\') {
        state_ = State::file_slash;
      } else if (base_ && base_->scheme_ == "file") {
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (ch == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (ch != END_OF_INPUT) {
          url_.query_.reset();
          // Against a file base, a path starting with a drive letter replaces the base path
          // instead of trimming its last segment.
          if (!starts_with_windows_drive_letter(from_pointer()))
            shorten_path();
          else
            url_.path_.clear();
          state_ = State::path;
          --pointer_;
        }
      } else {
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::file_slash:
      if (ch == '/' || ch == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0]))
            url_.path_.push_back(base_->path_[0]);
        }
        state_ = State::path;
        --pointer_;
      }
      return true;

    case State::file_host:
      if (ch == END_OF_INPUT || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          state_ = State::path;  // the buffer becomes the first path segment
        } else if (buffer_.empty()) {
          url_.host_ = "";
          state_ = State::path_start;
        } else {
          auto host = url_detail::parse_host(buffer_, !special());
          if (!host) return false;
          if (*host == "localhost") host = "";
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::path_start:
      if (special()) {
        state_ = State::path;
        // For special schemes a leading '/' or '\\' is consumed here; any other byte is read again
        // as the start of a segment.
        if (ch != '/' && ch != '\\') --pointer_;
      } else if (ch == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (ch == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (ch != END_OF_INPUT) {
        state_ = State::path;
        // At END_OF_INPUT a non-special URL gets no path segments at all.
        if (ch != '/') --pointer_;
      }
      return true;

    case State::path:
      if (ch == END_OF_INPUT || ch == '/' || (special() && ch == '\\') || ch == '?' || ch == '#') {
        const bool slash = ch == '/' || (special() && ch == '\\');
        // ".." removes the last segment; at the end it also adds an empty one, so "/a/b/.." gives
        // "/a/". A trailing "." likewise gives "/a/", and "." before a slash adds nothing.
        if (is_double_dot_segment(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot_segment(buffer_) && !slash) {
          url_.path_.emplace_back();
        } else if (!is_single_dot_segment(buffer_)) {
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
            buffer_[1] = ':';
          url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (ch == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (ch == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        }
      } else {
        append_percent_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::path);
      }
      return true;

    case State::opaque_path:
      if (ch == '?') {
        url_.query_ = "";
        state_ = State::query;
      } else if (ch == '#') {
        url_.fragment_ = "";
        state_ = State::fragment;
      } else if (ch == ' ') {
        // A space right before the query or fragment would be lost when those are removed.
        const std::string_view rest = remaining();
        const bool before_query_or_fragment =
            !rest.empty() && (rest.front() == '?' || rest.front() == '#');
        *url_.opaque_path_ += before_query_or_fragment ? "%20" : " ";
      } else if (ch != END_OF_INPUT) {
        append_percent_encoded(*url_.opaque_path_, static_cast<unsigned char>(ch),
                               EncodeSet::c0_control);
      }
      return true;

    case State::query:
      if (ch == '#' || ch == END_OF_INPUT) {
        const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
        // Query bytes are gathered raw and encoded only when the query ends, with the set chosen
        // by whether the scheme is special.
        for (char b : buffer_)
          append_percent_encoded(*url_.query_, static_cast<unsigned char>(b), set);
        buffer_.clear();
        if (ch == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        }
      } else {
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::fragment:
      // Everything up to the end, including further '#', belongs to the fragment.
      if (ch != END_OF_INPUT)
        append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(ch),
                               EncodeSet::fragment);
      return true;
  }
  return true;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // The input is cleaned before parsing; `base` may be null, and then only absolute input parses.
  return UrlParser(clean_input(input), base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::pathname() const {
  // Each segment gets a leading '/': {"a", ""} gives "/a/"; no segments give "".
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // '@' is written only when a username or password exists, and ':' only when the password is
    // nonempty.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as an authority
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  // A blob URL takes the origin of the URL in its path, but only an http or https one; any other
  // gives "null".
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    std::string out = scheme_ + "://" + hostname();
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::hostname() const { return host_.value_or(""); }

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::host_with_port() const {
  if (!host_) return "";
  return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}

// An empty query gives "" here though href still writes "?"; hash below does the same for
// fragments.
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : ""; }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : ""; }

}  // namespace norv
