#include "moving/move_error_text.h"

#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "base/text_trim.h"

namespace norv {
namespace {

// The length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

// Control characters (C0, DEL, C1) and the line and paragraph separators.
bool breaks_the_line(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (lead < 0x20 || lead == 0x7F) return true;
  if (lead == 0xC2 && character.size() == 2 && static_cast<unsigned char>(character[1]) < 0xA0)
    return true;
  return character == "\u2028" || character == "\u2029";
}

// A server's own text made fit for one line on the page: controls and line breaks become
// blanks, the ends are trimmed, and an overlong text is cut with "…". A body the
// service never meant to be read can otherwise fill the page or break its layout.
std::string one_line(std::string_view text) {
  std::string line;
  size_t characters = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t length = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view character = text.substr(i, length);
    i += length;
    if (++characters > MAX_ERROR_CHARACTERS) {
      line = std::string(trim_white_space(line)) + "\u2026";
      break;
    }
    line += breaks_the_line(character) ? std::string_view(" ") : character;
  }
  return std::string(trim_white_space(line));
}

}  // namespace

std::string_view status_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string move_error_text(long status, std::string_view body) {
  if (auto parsed = parse_json(body)) {
    if (std::optional<std::string> text = string_member(*parsed, "error")) {
      std::string line = one_line(*text);
      if (!line.empty()) return line;
    }
  }
  char code[24];  // room for any long
  std::snprintf(code, sizeof code, "%03ld", status);
  return std::string("Norv answered ") + code + " " + std::string(status_reason(status));
}

}  // namespace norv
