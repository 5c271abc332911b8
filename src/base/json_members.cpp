#include "base/json_members.h"

#include <set>
#include <utility>
#include <vector>

namespace norv {
namespace {

// ordered_map is a vector of members underneath; appending to the vector directly keeps a
// repeated key instead of folding it into the first one.
using MemberList = std::vector<std::pair<const std::string, OrderedJson>>;

class TreeBuilder {
 public:
  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using string_t = OrderedJson::string_t;
  using binary_t = OrderedJson::binary_t;

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
  bool string(string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(OrderedJson::object()); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(OrderedJson::array()); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  OrderedJson take() { return std::move(root_); }

 private:
  // Places a value in the open container (or as the root); the pointer stays valid while
  // that value is the innermost open container, since only it grows meanwhile.
  OrderedJson* put(OrderedJson value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    OrderedJson& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<OrderedJson::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = static_cast<MemberList&>(parent.get_ref<OrderedJson::object_t&>());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool open(OrderedJson container) {
    open_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  OrderedJson root_;
  std::vector<OrderedJson*> open_;
  std::string key_;
};

}  // namespace

std::optional<OrderedJson> parse_json_keeping_repeats(std::string_view text) {
  // The parser would skip a leading byte-order mark; here it is an error like any byte.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser takes a NUL byte for the end of the input and would ignore what follows;
  // valid JSON never holds one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  TreeBuilder builder;
  if (!OrderedJson::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.take();
}

bool has_repeated_key(const OrderedJson& object) {
  std::set<std::string_view> seen;
  for (const auto& [key, value] : object.get_ref<const OrderedJson::object_t&>()) {
    if (!seen.insert(key).second) return true;
  }
  return false;
}

bool read_text(const OrderedJson& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

bool read_optional_text(const OrderedJson& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  std::string text;
  if (!read_text(v, text)) return false;
  out = std::move(text);
  return true;
}

bool read_flag(const OrderedJson& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

}  // namespace norv
