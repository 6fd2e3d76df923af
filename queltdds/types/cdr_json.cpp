// A decoded sample as indented JSON (one member or element a line, except sequences and arrays
// of primitives, which take one line each): member names as keys in declaration order, enums by name,
// unions as an object holding the selected member, 64-bit integers as exact decimal numbers,
// floating point in the shortest form that reads back to the same value, strings escaped so
// that the text is valid UTF-8 whatever the sample held.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdr_value.h"
#include "json_escape.h"

namespace qdds::cdr {
namespace {

template <typename F>
void Floating(std::string &out, F v) {
  if (std::isnan(v)) {
    out += "\"NaN\"";
  } else if (std::isinf(v)) {
    out += v < 0 ? "\"-Infinity\"" : "\"Infinity\"";
  } else {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

}  // namespace

// IEEE binary128, little-endian bytes, to the host's long double (x87 extended on x86-64:
// 64 of the 112 fraction bits survive), printed with the fewest digits that read back.
void AppendLongDouble(std::string &out, const uint8_t *b) {
  uint64_t lo, hi;
  std::memcpy(&lo, b, 8);
  std::memcpy(&hi, b + 8, 8);
  bool negative = hi >> 63;
  int exponent = static_cast<int>((hi >> 48) & 0x7fff);
  uint64_t frac_hi = hi & 0xffffffffffffull;  // top 48 fraction bits
  long double v;
  if (exponent == 0x7fff) {
    v = (frac_hi | lo) ? NAN : INFINITY;
  } else {
    // The top 64 bits of the significand (implicit bit included for normal numbers).
    uint64_t top = (frac_hi << 15) | (lo >> 49);
    if (exponent == 0) {
      v = std::ldexp(static_cast<long double>(top), -16382 - 63 + 1 - 1);
    } else {
      v = std::ldexp(static_cast<long double>(top | (1ull << 63)), exponent - 16383 - 63);
    }
  }
  if (negative) v = -v;
  if (std::isnan(v) || std::isinf(v)) {
    Floating(out, static_cast<double>(v));
    return;
  }
  char buf[64];
  for (int precision = 1; precision <= 21; ++precision) {
    snprintf(buf, sizeof buf, "%.*Lg", precision, v);
    if (std::strtold(buf, nullptr) == v) break;
  }
  out += buf;
}

void AppendFloat(std::string &out, float v) { Floating(out, v); }
void AppendDouble(std::string &out, double v) { Floating(out, v); }

namespace {

// Sample text keeps the value of a byte that is not UTF-8: \u00XX, never a replacement.
void QuoteBytes(std::string &out, std::string_view bytes) {
  json::AppendQuoted(out, bytes, json::BadByte::AsCodePoint);
}

class JsonWriter {
 public:
  explicit JsonWriter(std::string &out) : out_(out) {}

  void Write(const Value &v, int indent) {
    switch (v.tag) {
      case Value::Tag::Null: out_ += "null"; break;
      case Value::Tag::Bool: out_ += v.n.u ? "true" : "false"; break;
      case Value::Tag::Int: Integer(v.n.i); break;
      case Value::Tag::UInt: Integer(v.n.u); break;
      case Value::Tag::Float: AppendFloat(out_, v.n.f); break;
      case Value::Tag::Double: AppendDouble(out_, v.n.d); break;
      case Value::Tag::LongDouble: AppendLongDouble(out_, reinterpret_cast<const uint8_t *>(v.bytes.data())); break;
      case Value::Tag::Char: {
        char c = static_cast<char>(v.n.u);
        QuoteBytes(out_, std::string_view(&c, 1));
        break;
      }
      case Value::Tag::WChar: {
        uint16_t u = static_cast<uint16_t>(v.n.u);
        json::AppendQuotedUtf16(out_, &u, 1);
        break;
      }
      case Value::Tag::String: QuoteBytes(out_, v.bytes); break;
      case Value::Tag::WString: {
        std::vector<uint16_t> units(v.bytes.size() / 2);
        if (!units.empty()) std::memcpy(units.data(), v.bytes.data(), units.size() * 2);
        json::AppendQuotedUtf16(out_, units.data(), units.size());
        break;
      }
      case Value::Tag::Enum: Enum(v); break;
      case Value::Tag::Bitmask: Bitmask(v, indent); break;
      case Value::Tag::List: List(v, indent); break;
      case Value::Tag::PrimList: PrimList(v, indent); break;
      case Value::Tag::Struct: Struct(v, indent); break;
      case Value::Tag::Union: Union(v, indent); break;
    }
  }

 private:
  template <typename I>
  void Integer(I i) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
  }

  void NewLine(int indent) {
    out_ += '\n';
    out_.append(static_cast<size_t>(indent) * 2, ' ');
  }

  void Key(const std::string &name) {
    QuoteBytes(out_, name);
    out_ += ": ";
  }

  void Enum(const Value &v) {
    for (const xt::Literal &l : v.type->literals)
      if (l.value == v.n.i) {
        QuoteBytes(out_, l.name);
        return;
      }
    Integer(v.n.i);  // a value the type does not name: show the number
  }

  void Bitmask(const Value &v, int indent) {
    uint64_t rest = v.n.u;
    bool first = true;
    out_ += '[';
    for (const xt::Literal &l : v.type->literals) {
      uint64_t bit = uint64_t{1} << l.value;
      if (!(v.n.u & bit)) continue;
      out_ += first ? "" : ",";
      first = false;
      NewLine(indent + 1);
      QuoteBytes(out_, l.name);
      rest &= ~bit;
    }
    if (rest) {
      // Bits the type does not name: their value as a number.
      out_ += first ? "" : ",";
      first = false;
      NewLine(indent + 1);
      Integer(rest);
    }
    if (!first) NewLine(indent);
    out_ += ']';
  }

  void List(const Value &v, int indent) {
    if (v.items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < v.items.size(); ++i) {
      if (i) out_ += ',';
      NewLine(indent + 1);
      Write(v.items[i], indent + 1);
    }
    NewLine(indent);
    out_ += ']';
  }

  void PrimList(const Value &v, int indent) {
    uint32_t size = xt::PrimitiveSize(v.prim);
    size_t count = v.bytes.size() / size;
    if (count == 0) {
      out_ += "[]";
      return;
    }
    // Numbers stay on one line: a sequence of a few thousand readings reads better as a row
    // than as a column.
    (void)indent;
    out_ += '[';
    const char *p = v.bytes.data();
    for (size_t i = 0; i < count; ++i, p += size) {
      if (i) out_ += ", ";
      Element(v.prim, p);
    }
    out_ += ']';
  }

  void Element(Kind k, const char *p) {
    switch (k) {
      case Kind::Boolean: out_ += *p ? "true" : "false"; break;
      case Kind::Char: QuoteBytes(out_, std::string_view(p, 1)); break;
      case Kind::Octet: case Kind::UInt8: Integer(static_cast<unsigned>(static_cast<uint8_t>(*p))); break;
      case Kind::Int8: Integer(static_cast<int>(static_cast<int8_t>(*p))); break;
      case Kind::WChar: {
        uint16_t u;
        std::memcpy(&u, p, 2);
        json::AppendQuotedUtf16(out_, &u, 1);
        break;
      }
      case Kind::Int16: Integer(Load<int16_t>(p)); break;
      case Kind::UInt16: Integer(Load<uint16_t>(p)); break;
      case Kind::Int32: Integer(Load<int32_t>(p)); break;
      case Kind::UInt32: Integer(Load<uint32_t>(p)); break;
      case Kind::Int64: Integer(Load<int64_t>(p)); break;
      case Kind::UInt64: Integer(Load<uint64_t>(p)); break;
      case Kind::Float32: AppendFloat(out_, Load<float>(p)); break;
      case Kind::Float64: AppendDouble(out_, Load<double>(p)); break;
      case Kind::Float128: AppendLongDouble(out_, reinterpret_cast<const uint8_t *>(p)); break;
      default: out_ += "null"; break;
    }
  }

  template <typename T>
  static T Load(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  void Struct(const Value &v, int indent) {
    const auto &members = v.type->flat;
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out_ += ',';
      NewLine(indent + 1);
      Key(members[i]->name);
      Write(v.items[i], indent + 1);
    }
    NewLine(indent);
    out_ += '}';
  }

  void Union(const Value &v, int indent) {
    if (v.n.i < 0 || v.items.size() < 2) {
      out_ += "null";
      return;
    }
    out_ += '{';
    NewLine(indent + 1);
    Key(v.type->members[static_cast<size_t>(v.n.i)].name);
    Write(v.items[1], indent + 1);
    NewLine(indent);
    out_ += '}';
  }

  std::string &out_;
};

}  // namespace

std::string ToJson(const cdr_meta &meta, const Value &root) {
  (void)meta;
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  w.Write(root, 0);
  return out;
}

}  // namespace qdds::cdr
