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

namespace qdds::cdr {
namespace {

void Hex4(std::string &out, unsigned v) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xf];
}

// Length of the valid UTF-8 sequence at s (at most n bytes), or 0 when it is not one.
size_t Utf8Length(const unsigned char *s, size_t n) {
  unsigned c = s[0];
  size_t len;
  unsigned cp;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3f);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

void EscapeAscii(std::string &out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20 || c == 0x7f) Hex4(out, c);
      else out += static_cast<char>(c);
  }
}

bool PlainAscii(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Bytes that are not valid UTF-8 are written as \u00XX, the byte's value, never as themselves.
void QuoteBytes(std::string &out, const char *data, size_t n) {
  out += '"';
  const auto *s = reinterpret_cast<const unsigned char *>(data);
  for (size_t i = 0; i < n;) {
    // Runs of characters that need no escape are copied in one go.
    size_t run = i;
    while (run < n && PlainAscii(s[run])) ++run;
    if (run > i) {
      out.append(data + i, run - i);
      i = run;
      continue;
    }
    if (s[i] < 0x80) {
      EscapeAscii(out, s[i]);
      ++i;
      continue;
    }
    size_t len = Utf8Length(s + i, n - i);
    if (len == 0) {
      Hex4(out, s[i]);
      ++i;
    } else {
      out.append(data + i, len);
      i += len;
    }
  }
  out += '"';
}

void QuoteBytes(std::string &out, const std::string &bytes) { QuoteBytes(out, bytes.data(), bytes.size()); }

void AppendUtf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// UTF-16 code units to a JSON string; an unpaired surrogate is written as its \u escape.
void QuoteUtf16(std::string &out, const uint16_t *u, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; ++i) {
    unsigned c = u[i];
    if (c < 0x80) {
      EscapeAscii(out, static_cast<unsigned char>(c));
    } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n && u[i + 1] >= 0xdc00 && u[i + 1] <= 0xdfff) {
      AppendUtf8(out, 0x10000 + ((c - 0xd800) << 10) + (u[i + 1] - 0xdc00u));
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      Hex4(out, c);
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
}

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

// IEEE binary128, little-endian bytes, to the host's long double (x87 extended on x86-64:
// 64 of the 112 fraction bits survive), printed with the fewest digits that read back.
void LongDouble(std::string &out, const uint8_t *b) {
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

class JsonWriter {
 public:
  explicit JsonWriter(std::string &out) : out_(out) {}

  void Write(const Value &v, int indent) {
    switch (v.tag) {
      case Value::Tag::Null: out_ += "null"; break;
      case Value::Tag::Bool: out_ += v.n.u ? "true" : "false"; break;
      case Value::Tag::Int: Integer(v.n.i); break;
      case Value::Tag::UInt: Integer(v.n.u); break;
      case Value::Tag::Float: Floating(out_, v.n.f); break;
      case Value::Tag::Double: Floating(out_, v.n.d); break;
      case Value::Tag::LongDouble: LongDouble(out_, reinterpret_cast<const uint8_t *>(v.bytes.data())); break;
      case Value::Tag::Char: {
        char c = static_cast<char>(v.n.u);
        QuoteBytes(out_, &c, 1);
        break;
      }
      case Value::Tag::WChar: {
        uint16_t u = static_cast<uint16_t>(v.n.u);
        QuoteUtf16(out_, &u, 1);
        break;
      }
      case Value::Tag::String: QuoteBytes(out_, v.bytes); break;
      case Value::Tag::WString: {
        std::vector<uint16_t> units(v.bytes.size() / 2);
        if (!units.empty()) std::memcpy(units.data(), v.bytes.data(), units.size() * 2);
        QuoteUtf16(out_, units.data(), units.size());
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
      case Kind::Char: QuoteBytes(out_, p, 1); break;
      case Kind::Octet: case Kind::UInt8: Integer(static_cast<unsigned>(static_cast<uint8_t>(*p))); break;
      case Kind::Int8: Integer(static_cast<int>(static_cast<int8_t>(*p))); break;
      case Kind::WChar: {
        uint16_t u;
        std::memcpy(&u, p, 2);
        QuoteUtf16(out_, &u, 1);
        break;
      }
      case Kind::Int16: Integer(Load<int16_t>(p)); break;
      case Kind::UInt16: Integer(Load<uint16_t>(p)); break;
      case Kind::Int32: Integer(Load<int32_t>(p)); break;
      case Kind::UInt32: Integer(Load<uint32_t>(p)); break;
      case Kind::Int64: Integer(Load<int64_t>(p)); break;
      case Kind::UInt64: Integer(Load<uint64_t>(p)); break;
      case Kind::Float32: Floating(out_, Load<float>(p)); break;
      case Kind::Float64: Floating(out_, Load<double>(p)); break;
      case Kind::Float128: LongDouble(out_, reinterpret_cast<const uint8_t *>(p)); break;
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
