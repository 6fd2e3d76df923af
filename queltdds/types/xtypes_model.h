// The type model behind a metastring: what IDL text says and what decoding needs. Types are
// nodes owned by one TypeLibrary and refer to each other by plain pointers, so a recursive
// type (a struct holding a sequence of itself) needs no special ownership.
//
// Everything in queltdds/types (this model, the IDL reader and writer, the decoder, JSON text,
// key hashes) is free of DDS: it uses the public C headers and the standard library only.
#ifndef QUELTDDS_TYPES_XTYPES_MODEL_H
#define QUELTDDS_TYPES_XTYPES_MODEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qdds::xt {

enum class Kind : uint8_t {
  Boolean, Octet, Char, WChar, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
  Float32, Float64, Float128,
  String, WString, Sequence, Array,
  Alias, Enum, Bitmask, Struct, Union
};

enum class Extensibility : uint8_t { Final, Appendable, Mutable };

struct Type;

struct Member {
  std::string name;
  const Type *type = nullptr;
  uint32_t id = 0;
  bool key = false;
  bool optional = false;
  bool external = false;
  bool must_understand = false;
  // Union members only: the case labels, and whether `default` selects this member.
  std::vector<int64_t> labels;
  bool is_default = false;
};

// An enumerator (value) or a bitmask flag (value = bit position).
struct Literal {
  std::string name;
  int64_t value = 0;
};

struct Type {
  Kind kind = Kind::Int32;
  std::string name;                     // scoped ("A::B::T") for named types, empty otherwise
  Extensibility extensibility = Extensibility::Final;
  const Type *element = nullptr;        // sequence, array, alias target, union discriminator
  uint32_t bound = 0;                   // string or sequence bound, 0: unbounded
  std::vector<uint32_t> dims;           // array dimensions, outermost first
  const Type *base = nullptr;           // struct base type
  std::vector<Member> members;          // struct (own members only) or union cases
  std::vector<Literal> literals;        // enum or bitmask
  uint16_t bit_bound = 32;              // enum or bitmask
  bool topic = false;                   // annotated @topic
  bool declared = false;                // named type whose body has been seen (parser)
  // Struct: every member, base members first; filled once the model is complete.
  std::vector<const Member *> flat;
};

bool IsPrimitive(Kind kind);
bool IsNamed(Kind kind);
// Follows aliases to the type that decides the wire form.
const Type *Resolve(const Type *type);
// Bytes of a primitive on the wire (1 for boolean, char, octet; 2 for wchar; 16 for long double).
uint32_t PrimitiveSize(Kind kind);
// Bytes of an enum or bitmask on the wire in XCDR2, chosen by its bit bound.
uint32_t HolderSize(const Type *enum_or_bitmask);
// IDL spelling of a primitive ("unsigned long long").
const char *PrimitiveName(Kind kind);

// The member id that a struct's first own member gets when none is given: one past the last
// member id of its bases, or 0.
uint32_t NextIdAfterBase(const Type *st);

// All members of a struct, base members first.
void CollectMembers(const Type *st, std::vector<const Member *> &out);

class TypeLibrary {
 public:
  Type *Make(Kind kind) {
    types_.push_back(std::make_unique<Type>());
    types_.back()->kind = kind;
    return types_.back().get();
  }
  Type *FindNamed(const std::string &scoped) const {
    for (const auto &t : types_)
      if (IsNamed(t->kind) && t->name == scoped) return t.get();
    return nullptr;
  }
  const std::vector<std::unique_ptr<Type>> &Types() const { return types_; }

 private:
  std::vector<std::unique_ptr<Type>> types_;
};

// Writes the IDL text of `topic` and every type it uses: each type before its first use, in
// modules as the scoped names say, the topic type last and annotated @topic. Empty when the
// model holds something IDL cannot express.
std::string WriteIdl(const Type *topic);

// Reads IDL text into `lib`; returns the topic type (the type annotated @topic, or the last
// struct declared when none is), or null with a reason in `error`.
const Type *ParseIdl(const std::string &text, TypeLibrary &lib, std::string &error);

// Reads IDL text that may hold many types (an IDL file) into `lib`, choosing none as the topic
// type and leaving their @topic flags as written; false with "line N: why" in `error`.
bool ParseIdlDefinitions(const std::string &text, TypeLibrary &lib, std::string &error);

// The metastring of the type named `type_name` ("a::b::T", a leading "::" allowed) among the
// types of the IDL text `idl`: that type and every type it uses, the type annotated @topic.
// False with a one-line reason in `error` (the parser's "line N: why", or the type missing).
bool MetastringFromIdl(const std::string &idl, const std::string &type_name, std::string &metastring,
                       std::string &error);

// Checks what decoding relies on: bounded nesting, no member through which a type contains
// itself without a sequence between, discriminators of a discrete type.
bool ValidateModel(const Type *topic, std::string &error);

constexpr int kMaxTypeDepth = 64;

}  // namespace qdds::xt

#endif
