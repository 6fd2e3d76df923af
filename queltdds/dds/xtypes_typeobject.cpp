// Cyclone's COMPLETE type objects to the type model, and from there to a metastring. Each
// named type is fetched from the participant that announced it (type lookup), once, and
// remembered by its type identifier, which also ends the walk of recursive types.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <dds/dds.h>
#include <dds/ddsi/ddsi_xt_typeinfo.h>

#include "typedesc.h"
#include "xtypes_model.h"

// ddsi_typelib.h does not compile on its own; this is the one function of it that we need.
extern "C" const dds_typeid_t *ddsi_typeinfo_complete_typeid(const dds_typeinfo_t *typeinfo);

namespace qdds::xt {
namespace {

// Type kinds of XTypes 1.3 that this Cyclone's header predates.
constexpr uint8_t kTkInt8 = 0x0C;
constexpr uint8_t kTkUInt8 = 0x0D;
// Bounds how many types one lookup remembers, so that a huge type graph from a remote participant
// ends as a failure instead of using up memory and time.
constexpr size_t kMaxFetchedTypes = 10000;

// Turns a complete type identifier into a graph of Type objects, and that graph into checked IDL
// text. FromIdentifier builds plain types on the spot and sends hashed ones to Named, which looks
// in known_ and otherwise goes through Fetch and FromComplete; the builders there call
// FromIdentifier again for what the type refers to. A failure sets failed_, which is never
// cleared, so a reader serves one lookup. The C functions at the end set the deadline, run the
// reader, validate and write the graph, and parse the text back before handing it out.
class TypeObjectReader {
 public:
  // The equivalence hash that identifies a type object.
  using Hash = std::array<uint8_t, 14>;

  // Keeps a reference to lib and the bare arg pointer, so both must outlive the reader.
  TypeObjectReader(dds_entity_t participant, dds_time_t deadline, qdds_lookup_cancelled cancelled, void *arg,
                   TypeLibrary &lib)
      : participant_(participant), deadline_(deadline), cancelled_(cancelled), cancelled_arg_(arg), lib_(lib) {}

  const Type *FromIdentifier(const DDS_XTypes_TypeIdentifier &ti, int depth) {
    // Each nested element, member, base or alias target adds one to depth. Recursive types stop at
    // known_, so this limit is for long chains of distinct or unnamed types, which would otherwise
    // exhaust the stack.
    if (depth > kMaxTypeDepth) return Fail();
    switch (ti._d) {
      case DDS_XTypes_TK_BOOLEAN: return Primitive(Kind::Boolean);
      case DDS_XTypes_TK_BYTE: return Primitive(Kind::Octet);
      case DDS_XTypes_TK_INT16: return Primitive(Kind::Int16);
      case DDS_XTypes_TK_INT32: return Primitive(Kind::Int32);
      case DDS_XTypes_TK_INT64: return Primitive(Kind::Int64);
      case DDS_XTypes_TK_UINT16: return Primitive(Kind::UInt16);
      case DDS_XTypes_TK_UINT32: return Primitive(Kind::UInt32);
      case DDS_XTypes_TK_UINT64: return Primitive(Kind::UInt64);
      case DDS_XTypes_TK_FLOAT32: return Primitive(Kind::Float32);
      case DDS_XTypes_TK_FLOAT64: return Primitive(Kind::Float64);
      case DDS_XTypes_TK_FLOAT128: return Primitive(Kind::Float128);
      case DDS_XTypes_TK_CHAR8: return Primitive(Kind::Char);
      case DDS_XTypes_TK_CHAR16: return Primitive(Kind::WChar);
      case kTkInt8: return Primitive(Kind::Int8);
      case kTkUInt8: return Primitive(Kind::UInt8);
      // The small and large forms differ only in the width of the bound, so both end in the same
      // builder with a 32-bit value.
      case DDS_XTypes_TI_STRING8_SMALL: return String(Kind::String, ti._u.string_sdefn.bound);
      case DDS_XTypes_TI_STRING8_LARGE: return String(Kind::String, ti._u.string_ldefn.bound);
      case DDS_XTypes_TI_STRING16_SMALL: return String(Kind::WString, ti._u.string_sdefn.bound);
      case DDS_XTypes_TI_STRING16_LARGE: return String(Kind::WString, ti._u.string_ldefn.bound);
      case DDS_XTypes_TI_PLAIN_SEQUENCE_SMALL:
        return Sequence(ti._u.seq_sdefn.element_identifier, ti._u.seq_sdefn.bound, depth);
      case DDS_XTypes_TI_PLAIN_SEQUENCE_LARGE:
        return Sequence(ti._u.seq_ldefn.element_identifier, ti._u.seq_ldefn.bound, depth);
      case DDS_XTypes_TI_PLAIN_ARRAY_SMALL: {
        // Widened to 32 bits so that small and large arrays share Array.
        std::vector<uint32_t> dims;
        for (uint32_t i = 0; i < ti._u.array_sdefn.array_bound_seq._length; ++i)
          dims.push_back(ti._u.array_sdefn.array_bound_seq._buffer[i]);
        return Array(ti._u.array_sdefn.element_identifier, dims, depth);
      }
      case DDS_XTypes_TI_PLAIN_ARRAY_LARGE: {
        std::vector<uint32_t> dims;
        for (uint32_t i = 0; i < ti._u.array_ldefn.array_bound_seq._length; ++i)
          dims.push_back(ti._u.array_ldefn.array_bound_seq._buffer[i]);
        return Array(ti._u.array_ldefn.element_identifier, dims, depth);
      }
      case DDS_XTypes_EK_COMPLETE: return Named(ti, depth);
      default:
        // Minimal identifiers carry no names; maps, bitsets and strongly connected components
        // have no form in the model.
        return Fail();
    }
  }

  // Sticky: once true, the types built so far may have null elements and must not be used.
  bool failed() const { return failed_; }

 private:
  const Type *Fail() {
    failed_ = true;
    return nullptr;
  }

  // Makes each primitive once per reader and shares it. Strings are not shared this way because
  // each carries its own bound.
  const Type *Primitive(Kind k) {
    auto &slot = primitives_[static_cast<size_t>(k)];
    if (!slot) slot = lib_.Make(k);
    return slot;
  }

  const Type *String(Kind k, uint32_t bound) {
    Type *t = lib_.Make(k);
    t->bound = bound;
    return t;
  }

  const Type *Sequence(const DDS_XTypes_TypeIdentifier *element, uint32_t bound, int depth) {
    if (!element) return Fail();
    Type *t = lib_.Make(Kind::Sequence);
    t->bound = bound;
    t->element = FromIdentifier(*element, depth + 1);
    // An element that failed has already set the flag; failing again only passes the null up.
    return t->element ? t : Fail();
  }

  const Type *Array(const DDS_XTypes_TypeIdentifier *element, const std::vector<uint32_t> &dims, int depth) {
    if (!element || dims.empty()) return Fail();
    Type *t = lib_.Make(Kind::Array);
    t->dims = dims;
    t->element = FromIdentifier(*element, depth + 1);
    return t->element ? t : Fail();
  }

  // Answers from known_ when the hash was seen before, even if that type is still being built. For
  // a struct Node holding a sequence of Node, the inner reference gets the outer Type pointer,
  // whose members are completed once the walk returns. Callers must therefore not look inside the
  // result during the walk.
  const Type *Named(const DDS_XTypes_TypeIdentifier &ti, int depth) {
    Hash hash;
    std::memcpy(hash.data(), ti._u.equivalence_hash, hash.size());
    auto it = known_.find(hash);
    if (it != known_.end()) return it->second;
    if (known_.size() >= kMaxFetchedTypes) return Fail();
    dds_typeobj_t *obj = nullptr;
    dds_return_t rc = Fetch(ti, &obj);
    if (rc != DDS_RETCODE_OK || !obj) return Fail();
    // Released however the walk ends, a throw (memory running out) included.
    std::unique_ptr<dds_typeobj_t, void (*)(dds_typeobj_t *)> owned(obj, [](dds_typeobj_t *o) { dds_free_typeobj(o); });
    // The builders read straight from this object while nested types are fetched, so owned has to
    // live until FromComplete returns.
    const auto *to = reinterpret_cast<const DDS_XTypes_TypeObject *>(obj);
    if (to->_d != DDS_XTypes_EK_COMPLETE) return Fail();
    return FromComplete(to->_u.complete, hash, depth);
  }

  // Waits for the type object in slices, so that a cancellation is seen soon: the participant
  // cannot be deleted while a fetch on it runs.
  dds_return_t Fetch(const DDS_XTypes_TypeIdentifier &ti, dds_typeobj_t **obj) {
    constexpr dds_duration_t kSlice = DDS_MSECS(100);
    for (;;) {
      // Asked before every slice, so a cancelled lookup stops after at most about 100 ms of
      // waiting. It reports a timeout, which Named treats like any other failure.
      if (cancelled_ != nullptr && cancelled_(cancelled_arg_)) return DDS_RETCODE_TIMEOUT;
      dds_duration_t wait = kSlice;
      // With 30 ms left the wait is 30 ms, and with 5 s left it is one slice of 100 ms. A deadline
      // already past gives 0 instead of a negative wait, so one attempt is still made without
      // blocking.
      if (deadline_ != DDS_NEVER) wait = std::max<dds_duration_t>(0, std::min(kSlice, deadline_ - dds_time()));
      // A dds_typeid_t is a TypeIdentifier and nothing else.
      const dds_return_t rc = dds_get_typeobj(participant_, reinterpret_cast<const dds_typeid_t *>(&ti), wait, obj);
      // A timeout before the deadline only means that the slice ran out, so the request is
      // repeated; success and other errors return at once. With DDS_NEVER only an answer, an error
      // or a cancellation ends the loop.
      if (rc != DDS_RETCODE_TIMEOUT || (deadline_ != DDS_NEVER && dds_time() >= deadline_)) return rc;
    }
  }

  // Mutable is tested before appendable, and a type with neither flag counts as final.
  static Extensibility ExtensibilityOf(uint16_t flags) {
    if (flags & DDS_XTypes_IS_MUTABLE) return Extensibility::Mutable;
    if (flags & DDS_XTypes_IS_APPENDABLE) return Extensibility::Appendable;
    return Extensibility::Final;
  }

  static void MemberFlags(Member &m, uint16_t flags) {
    m.key = flags & DDS_XTypes_IS_KEY;
    m.optional = flags & DDS_XTypes_IS_OPTIONAL;
    m.external = flags & DDS_XTypes_IS_EXTERNAL;
    m.must_understand = flags & DDS_XTypes_IS_MUST_UNDERSTAND;
  }

  // One complete type object. A named type is registered under its hash before its members
  // are read, so that a member that leads back to it finds it.
  const Type *FromComplete(const DDS_XTypes_CompleteTypeObject &c, const Hash &hash, int depth) {
    const Type *t = nullptr;
    switch (c._d) {
      case DDS_XTypes_TK_ALIAS: t = FromAlias(c._u.alias_type, hash, depth); break;
      case DDS_XTypes_TK_STRUCTURE: t = FromStruct(c._u.struct_type, hash, depth); break;
      case DDS_XTypes_TK_UNION: t = FromUnion(c._u.union_type, hash, depth); break;
      case DDS_XTypes_TK_ENUM: t = FromEnum(c._u.enumerated_type, hash); break;
      case DDS_XTypes_TK_BITMASK: t = FromBitmask(c._u.bitmask_type, hash); break;
      case DDS_XTypes_TK_SEQUENCE: t = FromSequence(c._u.sequence_type, hash, depth); break;
      case DDS_XTypes_TK_ARRAY: t = FromArray(c._u.array_type, hash, depth); break;
      default: return Fail();
    }
    // The one check for builders that store an element without testing it (alias, union
    // discriminator, sequence, array): a failure deeper down turns their half-built type into null
    // here.
    return failed_ ? nullptr : t;
  }

  const Type *FromAlias(const DDS_XTypes_CompleteAliasType &a, const Hash &hash, int depth) {
    Type *t = Register(Kind::Alias, a.header.detail.type_name, hash);
    t->element = FromIdentifier(a.body.common.related_type, depth + 1);
    return t;
  }

  const Type *FromStruct(const DDS_XTypes_CompleteStructType &s, const Hash &hash, int depth) {
    Type *t = Register(Kind::Struct, s.header.detail.type_name, hash);
    t->extensibility = ExtensibilityOf(s.struct_flags);
    // TK_NONE marks a struct without a base. A base is read like any other type, so it may itself
    // be fetched.
    if (s.header.base_type._d != DDS_XTypes_TK_NONE) {
      t->base = FromIdentifier(s.header.base_type, depth + 1);
      if (!t->base) return Fail();
    }
    for (uint32_t i = 0; i < s.member_seq._length; ++i) {
      const auto &sm = s.member_seq._buffer[i];
      Member m;
      m.name = sm.detail.name;
      m.id = sm.common.member_id;
      MemberFlags(m, sm.common.member_flags);
      m.type = FromIdentifier(sm.common.member_type_id, depth + 1);
      if (!m.type) return Fail();
      t->members.push_back(std::move(m));
    }
    return t;
  }

  const Type *FromUnion(const DDS_XTypes_CompleteUnionType &u, const Hash &hash, int depth) {
    Type *t = Register(Kind::Union, u.header.detail.type_name, hash);
    t->extensibility = ExtensibilityOf(u.union_flags);
    // For a union, element holds the discriminator's type; the cases go into members.
    t->element = FromIdentifier(u.discriminator.common.type_id, depth + 1);
    for (uint32_t i = 0; i < u.member_seq._length; ++i) {
      const auto &um = u.member_seq._buffer[i];
      Member m;
      m.name = um.detail.name;
      m.id = um.common.member_id;
      MemberFlags(m, um.common.member_flags);
      m.is_default = um.common.member_flags & DDS_XTypes_IS_DEFAULT;
      // One member can answer to several labels: "case 1: case 2: long x;" becomes a single member
      // with labels 1 and 2.
      for (uint32_t j = 0; j < um.common.label_seq._length; ++j) m.labels.push_back(um.common.label_seq._buffer[j]);
      m.type = FromIdentifier(um.common.type_id, depth + 1);
      if (!m.type) return Fail();
      t->members.push_back(std::move(m));
    }
    return t;
  }

  // Takes no depth, since the literals refer to no other type that would have to be read.
  const Type *FromEnum(const DDS_XTypes_CompleteEnumeratedType &e, const Hash &hash) {
    Type *t = Register(Kind::Enum, e.header.detail.type_name, hash);
    t->bit_bound = e.header.common.bit_bound;
    for (uint32_t i = 0; i < e.literal_seq._length; ++i)
      t->literals.push_back(Literal{e.literal_seq._buffer[i].detail.name, e.literal_seq._buffer[i].common.value});
    return t;
  }

  const Type *FromBitmask(const DDS_XTypes_CompleteBitmaskType &b, const Hash &hash) {
    Type *t = Register(Kind::Bitmask, b.header.detail.type_name, hash);
    t->bit_bound = b.header.common.bit_bound;
    // The stored value is the bit's position, not its mask: a flag at position 3 is kept as 3, not
    // 8.
    for (uint32_t i = 0; i < b.flag_seq._length; ++i)
      t->literals.push_back(Literal{b.flag_seq._buffer[i].detail.name, b.flag_seq._buffer[i].common.position});
    return t;
  }

  const Type *FromSequence(const DDS_XTypes_CompleteSequenceType &s, const Hash &hash, int depth) {
    Type *seq = lib_.Make(Kind::Sequence);
    // Without a name there is nothing for Register to set, but the hash must still be remembered
    // before the element is read, or a cycle through this sequence would fetch it again and again
    // until the depth limit.
    known_[hash] = seq;
    seq->bound = s.header.common.bound;
    seq->element = FromIdentifier(s.element.common.type, depth + 1);
    return seq;
  }

  const Type *FromArray(const DDS_XTypes_CompleteArrayType &a, const Hash &hash, int depth) {
    Type *arr = lib_.Make(Kind::Array);
    known_[hash] = arr;
    // One entry per dimension, outermost first as sent: long a[2][3] gives dims 2 and 3 with a
    // single element type, not an array of arrays.
    for (uint32_t i = 0; i < a.header.common.bound_seq._length; ++i) arr->dims.push_back(a.header.common.bound_seq._buffer[i]);
    arr->element = FromIdentifier(a.element.common.type, depth + 1);
    return arr;
  }

  // Makes the named type and remembers it before its members are read.
  Type *Register(Kind k, const char *name, const Hash &hash) {
    Type *t = lib_.Make(k);
    // The length is capped at the size of the name field, so a name that fills it without a
    // terminating zero is not read past its end.
    t->name.assign(name, strnlen(name, sizeof(DDS_XTypes_QualifiedTypeName)));
    // Some implementations spell scoped names from the root ("::A::B"); the model does not.
    if (t->name.compare(0, 2, "::") == 0) t->name.erase(0, 2);
    t->declared = true;
    known_[hash] = t;
    return t;
  }

  dds_entity_t participant_;
  dds_time_t deadline_;  // DDS_NEVER: none
  qdds_lookup_cancelled cancelled_;
  void *cancelled_arg_;
  TypeLibrary &lib_;
  // Holds finished types and those still being built; its size is also the count checked against
  // kMaxFetchedTypes.
  std::map<Hash, const Type *> known_;
  // Indexed by Kind, so each kind given to Primitive must come no later than Float128 in the enum;
  // a primitive added after it needs a larger array.
  const Type *primitives_[static_cast<size_t>(Kind::Float128) + 1] = {};
  bool failed_ = false;
};

}  // namespace

}  // namespace qdds::xt

// Returns null for every kind of failure, so a caller cannot tell a timeout from a type that has
// no IDL form.
extern "C" char *qdds_metastring_from_typeid(dds_entity_t participant, const dds_typeid_t *complete_id,
                                             dds_time_t deadline, qdds_lookup_cancelled cancelled, void *arg) {
  using namespace qdds::xt;
  if (!complete_id) return nullptr;
  try {
    // Declared before the reader, which refers to it. The whole graph goes away on return, and
    // only the copied text survives.
    TypeLibrary lib;
    TypeObjectReader reader(participant, deadline, cancelled, arg, lib);
    const Type *top = reader.FromIdentifier(*reinterpret_cast<const DDS_XTypes_TypeIdentifier *>(complete_id), 0);
    if (!top || reader.failed()) return nullptr;
    std::string error;
    if (!ValidateModel(top, error)) return nullptr;
    // Must be set before WriteIdl runs. The cast is sound because the library made these objects
    // as non-const; the const is only on the reader's pointers.
    const_cast<Type *>(Resolve(top))->topic = true;
    std::string text = WriteIdl(top);
    if (text.empty()) return nullptr;
    // What we hand out must read back: the replayer and the browser depend on it.
    TypeLibrary check;
    // Parsed into a library of its own, so the graph just written is not touched; only success or
    // failure matters and the result is dropped.
    if (!ParseIdl(text, check, error)) return nullptr;
    // malloc, so that C callers can release it with free; when it fails, out is null and is
    // returned as such.
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
  } catch (...) {
    // Memory running out anywhere in the walk ends here, since an exception must not cross the C
    // interface.
    return nullptr;
  }
}

extern "C" char *qdds_metastring_from_typeinfo(dds_entity_t participant, const dds_typeinfo_t *typeinfo, dds_duration_t timeout) {
  if (!typeinfo) return nullptr;
  const dds_typeid_t *id = ddsi_typeinfo_complete_typeid(typeinfo);
  // The type information may lack a complete identifier, and then there are no names to write IDL
  // from.
  if (!id) return nullptr;
  const dds_time_t now = dds_time();
  // Compares with the room left before DDS_NEVER instead of adding first, which could overflow.
  // With now 1000 and timeout 500 the deadline is 1500; a negative or infinite timeout becomes
  // DDS_NEVER.
  const dds_time_t deadline = timeout < 0 || timeout >= DDS_NEVER - now ? DDS_NEVER : now + timeout;
  // One absolute deadline covers all fetches together, so a type with many nested types gets no
  // more time than a simple one.
  return qdds_metastring_from_typeid(participant, id, deadline, nullptr, nullptr);
}
