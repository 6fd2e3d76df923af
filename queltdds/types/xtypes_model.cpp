// Facts about model types shared by the IDL reader and writer and the decoder.
#include <algorithm>
#include <set>

#include "xtypes_model.h"

namespace qdds::xt {

// Relies on the order of Kind: Boolean through Float128 are declared first. A kind added ahead of
// String becomes primitive here and then needs a size and a name in the switches below.
bool IsPrimitive(Kind kind) { return kind <= Kind::Float128; }

bool IsNamed(Kind kind) {
  return kind == Kind::Alias || kind == Kind::Enum || kind == Kind::Bitmask || kind == Kind::Struct ||
         kind == Kind::Union;
}

// Null gives null, and so does an alias whose target is missing, so callers test the result before
// using it. ValidateModel itself calls this before anything is checked. A looping alias chain then
// leaves after 1000 steps with an Alias still in hand, which the kind test there refuses.
const Type *Resolve(const Type *type) {
  // Alias chains are acyclic (ValidateModel), and bounded by the number of types.
  int guard = 0;
  while (type && type->kind == Kind::Alias && guard++ < 1000) type = type->element;
  return type;
}

// Gives 0 for a kind that is not primitive. Enums and bitmasks are among those: their size depends
// on the bit bound and comes from HolderSize.
uint32_t PrimitiveSize(Kind kind) {
  switch (kind) {
    case Kind::Boolean: case Kind::Octet: case Kind::Char: case Kind::Int8: case Kind::UInt8: return 1;
    case Kind::WChar: case Kind::Int16: case Kind::UInt16: return 2;
    case Kind::Int32: case Kind::UInt32: case Kind::Float32: return 4;
    case Kind::Int64: case Kind::UInt64: case Kind::Float64: return 8;
    case Kind::Float128: return 16;
    default: return 0;
  }
}

// Reads the node as given, so aliases must be resolved first. A bound of 8 takes 1 byte, 9 takes 2
// and 17 takes 4; only a bitmask past 32 bits reaches 8.
uint32_t HolderSize(const Type *t) {
  if (t->bit_bound <= 8) return 1;
  if (t->bit_bound <= 16) return 2;
  if (t->kind == Kind::Enum || t->bit_bound <= 32) return 4;
  return 8;
}

const char *PrimitiveName(Kind kind) {
  switch (kind) {
    case Kind::Boolean: return "boolean";
    case Kind::Octet: return "octet";
    case Kind::Char: return "char";
    case Kind::WChar: return "wchar";
    case Kind::Int8: return "int8";
    case Kind::UInt8: return "uint8";
    case Kind::Int16: return "short";
    case Kind::UInt16: return "unsigned short";
    case Kind::Int32: return "long";
    case Kind::UInt32: return "unsigned long";
    case Kind::Int64: return "long long";
    case Kind::UInt64: return "unsigned long long";
    case Kind::Float32: return "float";
    case Kind::Float64: return "double";
    case Kind::Float128: return "long double";
    default: return "";
  }
}

// Appends to `out` without clearing it. The pointers lead into the `members` vectors, so a member
// added to one of those types afterwards can leave them dangling.
void CollectMembers(const Type *st, std::vector<const Member *> &out) {
  // Base chains are acyclic and shallow (ValidateModel).
  std::vector<const Type *> chain;
  // Climbs from the struct to its bases; the second loop runs backwards to put the outermost base
  // first. For C deriving from B deriving from A, the chain is C, B, A and the output A, B, C.
  for (const Type *t = st; t && chain.size() <= static_cast<size_t>(kMaxTypeDepth); t = Resolve(t->base))
    chain.push_back(t);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const Member &m : (*it)->members) out.push_back(&m);
}

// Counts from the member declared last, not from the highest id: bases ending in ids 7, 2 give 3.
// Without a base, Resolve passes the null on, nothing is collected and the result is 0.
uint32_t NextIdAfterBase(const Type *st) {
  std::vector<const Member *> all;
  CollectMembers(Resolve(st->base), all);
  return all.empty() ? 0 : all.back()->id + 1;
}

namespace {

// Walks the types reachable from the topic. `inline_path` holds the types that contain the
// current one by value: meeting one of them again means an infinitely large type, which only a
// sequence may break.
class Validator {
 public:
  explicit Validator(std::string &error) : error_(error) {}

  bool Check(const Type *t, int depth) {
    if (!t) return Fail("a type refers to nothing");
    if (depth > kMaxTypeDepth) return Fail("types nest too deeply");
    // Must come before `t` is pushed below, or each type would find itself on the path.
    if (std::find(inline_path_.begin(), inline_path_.end(), t) != inline_path_.end())
      return Fail("type " + t->name + " contains itself");
    if (done_.count(t)) return true;
    inline_path_.push_back(t);
    bool ok = CheckBody(t, depth);
    inline_path_.pop_back();
    // Only types that passed are remembered, so a type used in many places has its body walked
    // once.
    if (ok) done_.insert(t);
    return ok;
  }

 private:
  bool CheckBody(const Type *t, int depth) {
    switch (t->kind) {
      case Kind::Alias:
        return Check(t->element, depth + 1);
      case Kind::Array:
        if (t->dims.empty()) return Fail("an array has no dimension");
        for (uint32_t d : t->dims)
          if (d == 0) return Fail("an array dimension is 0");
        return Check(t->element, depth + 1);
      case Kind::Sequence: {
        // A sequence breaks containment: its elements may hold the enclosing type again.
        if (!t->element) return Fail("a sequence has no element type");
        std::vector<const Type *> saved;
        // The element starts with an empty path, so meeting an enclosing type there is no error.
        // The swap back restores the path for the members that follow the sequence.
        saved.swap(inline_path_);
        // With the path emptied, `pending_` is what ends the recursion. For S holding a sequence
        // of S, the first visit defers S and walks it again; the inner sequence finds S pending
        // and returns true.
        bool ok = done_.count(t->element) || pending_.count(t->element) || CheckDeferred(t->element, depth + 1);
        inline_path_.swap(saved);
        return ok;
      }
      case Kind::Enum:
        if (t->literals.empty()) return Fail("enum " + t->name + " has no enumerator");
        if (t->bit_bound < 1 || t->bit_bound > 32) return Fail("enum " + t->name + " has a bad bit bound");
        return true;
      case Kind::Bitmask:
        if (t->bit_bound < 1 || t->bit_bound > 64) return Fail("bitmask " + t->name + " has a bad bit bound");
        // A flag's value is its bit position, so a bound of 8 allows 0 to 7. A bitmask without
        // flags passes, unlike an enum without enumerators.
        for (const Literal &l : t->literals)
          if (l.value < 0 || l.value >= t->bit_bound) return Fail("bitmask " + t->name + " has a flag past its bit bound");
        return true;
      case Kind::Struct:
        if (t->base) {
          const Type *b = Resolve(t->base);
          if (!b || b->kind != Kind::Struct) return Fail("struct " + t->name + " derives from a non-struct");
          // The base goes on the same path as the members, because a derived struct contains it by
          // value: a struct that holds a member derived from itself is refused.
          if (!Check(b, depth + 1)) return false;
        }
        for (const Member &m : t->members)
          if (!Check(m.type, depth + 1)) return false;
        return true;
      case Kind::Union: {
        // Aliases are looked through, so a typedef of an enum can discriminate. Floating-point
        // types, strings and bitmasks are refused below.
        const Type *d = Resolve(t->element);
        if (!d) return Fail("union " + t->name + " has no discriminator");
        Kind k = d->kind;
        bool discrete = k == Kind::Boolean || k == Kind::Char || k == Kind::WChar || k == Kind::Octet ||
                        k == Kind::Int8 || k == Kind::UInt8 || k == Kind::Int16 || k == Kind::UInt16 ||
                        k == Kind::Int32 || k == Kind::UInt32 || k == Kind::Int64 || k == Kind::UInt64 ||
                        k == Kind::Enum;
        if (!discrete) return Fail("union " + t->name + " has a discriminator of a non-discrete type");
        if (t->members.empty()) return Fail("union " + t->name + " has no case");
        for (const Member &m : t->members)
          if (!Check(m.type, depth + 1)) return false;
        return true;
      }
      default:
        return true;
    }
  }

  // The caller has found `t` not pending, so the erase removes just the entry made here.
  bool CheckDeferred(const Type *t, int depth) {
    pending_.insert(t);
    bool ok = Check(t, depth);
    pending_.erase(t);
    return ok;
  }

  // Keeps the first reason and returns false, so that a check can fail and report in one
  // statement. Text already in the caller's string is kept too.
  bool Fail(const std::string &why) {
    if (error_.empty()) error_ = why;
    return false;
  }

  std::string &error_;
  std::vector<const Type *> inline_path_;
  std::set<const Type *> done_;
  std::set<const Type *> pending_;
};

}  // namespace

bool ValidateModel(const Type *topic, std::string &error) {
  if (!topic) {
    error = "no topic type";
    return false;
  }
  const Type *r = Resolve(topic);
  if (!r || (r->kind != Kind::Struct && r->kind != Kind::Union)) {
    error = "the topic type is not a struct or union";
    return false;
  }
  Validator v(error);
  // Starts at the topic as given, not at `r`, so aliases in front of the struct count towards the
  // nesting limit.
  return v.Check(topic, 0);
}

}  // namespace qdds::xt
