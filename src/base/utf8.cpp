/*
 * Validates and repairs UTF-8 with one scanner, sequence_at, which reads a single sequence and
 * tells how far to move: is_valid_utf8 stops at the first bad one, and to_valid_utf8 writes one
 * U+FFFD per bad run and copies the rest.
 */
#include "base/utf8.h"

namespace norv {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// At `at`: the length of a valid sequence (positive), or minus the length of the maximal
// invalid subpart there.
long sequence_at(std::string_view in, size_t at) {
  const auto b0 = static_cast<unsigned char>(in[at]);
  if (b0 < 0x80) return 1;
  size_t need = 0;
  // Narrowing the second byte's range rejects overlong forms (E0, F0), surrogates (ED) and code
  // points past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  size_t j = 1;
  // Stops at a bad byte or at the end: "\xE2\x82" at the end gives -2, one U+FFFD; "\xE2(" gives
  // -1, so '(' is read next.
  for (; j <= need && at + j < in.size(); ++j) {
    const auto b = static_cast<unsigned char>(in[at + j]);
    const unsigned char low = j == 1 ? lo : 0x80, high = j == 1 ? hi : 0xBF;
    if (b < low || b > high) break;
  }
  return j == need + 1 ? static_cast<long>(need + 1) : -static_cast<long>(j);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    long length = sequence_at(bytes, i);
    if (length < 0) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    long length = sequence_at(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(length)));
      i += static_cast<size_t>(length);
    } else {
      out += REPLACEMENT_CHARACTER;
      i += static_cast<size_t>(-length);
    }
  }
  return out;
}

}  // namespace norv
