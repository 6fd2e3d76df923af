// OMG IDL text to the type model: the subset that describes data types (modules, structs with
// inheritance, unions, enums, bitmasks, typedefs, constants, strings, sequences, arrays, all
// primitive types) with the annotations that change the wire form. Operations, interfaces and
// value types are not data types and are refused. The text comes from record files and from
// the network, so sizes, counts and nesting are capped and every failure is a result.
#include <limits>
#include <map>
#include <set>

#include "idl_lexer.h"
#include "xtypes_model.h"

namespace qdds::xt {
namespace {

constexpr size_t kMaxTextBytes = 16u << 20;
// Also the cap on the members of a struct, the cases of a union and the literals of an enum.
constexpr size_t kMaxTypes = 100000;
// Modules, type references and constant expressions recurse, so this bounds the call stack.
constexpr int kMaxParseDepth = 64;

using idl::Lexer;
using idl::ParseError;
using idl::Tok;
using idl::Token;

// An annotation as written: its name and its arguments (plain values, or name=value).
struct Annotation {
  std::string name;
  // The first half is the argument's name, empty for a plain value: @id(5) gives an empty name and
  // the token 5.
  std::vector<std::pair<std::string, Token>> args;
};

// type is null for constants and modules, so what must be checked before type is used.
struct Symbol {
  enum What { TypeSym, Enumerator, Constant, Module } what = TypeSym;
  Type *type = nullptr;  // the type, or the enum of an enumerator
  int64_t value = 0;     // enumerator or constant value
};

// Recursive descent with one token of lookahead in cur_: a method that reads a construct starts on
// its first token and leaves cur_ on the token after it. Faults leave by ParseError and are not
// recovered from, so scope_ and expr_depth_ need no cleanup on that path. The types belong to lib_
// and outlive the parser.
class Parser {
 public:
  // Reading the first token can already throw, so construction belongs inside the caller's try.
  Parser(const std::string &text, TypeLibrary &lib) : lex_(text), lib_(lib) { Advance(); }

  // Every definition of the text, none chosen as the topic type.
  void RunDefinitions() {
    while (cur_.kind != Tok::End) Definition(0);
    // A forward declaration may be completed anywhere later in the text, so this can only be
    // checked at the end.
    for (Type *t : declared_order_)
      if (!t->declared) Fail("type " + t->name + " is declared but never defined");
  }

  // The last type marked @topic wins; without one, the last struct does. A union becomes the topic
  // only when marked.
  const Type *Run() {
    RunDefinitions();
    Type *topic = nullptr;
    for (Type *t : declared_order_)
      if (t->topic) topic = t;
    if (!topic)
      for (Type *t : declared_order_)
        if (t->kind == Kind::Struct) topic = t;
    if (!topic) Fail("no struct in the text");
    // Written out again, the text names its topic type explicitly.
    for (Type *t : declared_order_) t->topic = t == topic;
    return topic;
  }

 private:
  [[noreturn]] void Fail(const std::string &why) { throw ParseError{"line " + std::to_string(cur_.line) + ": " + why}; }

  void Advance() { cur_ = lex_.Next(); }
  bool IsPunct(const char *p) const { return cur_.kind == Tok::Punct && cur_.text == p; }
  bool IsWord(const char *w) const { return cur_.kind == Tok::Ident && !cur_.escaped && cur_.text == w; }
  void Expect(const char *p) {
    if (!IsPunct(p)) Fail(std::string("expected '") + p + "'");
    Advance();
  }
  bool Accept(const char *p) {
    if (!IsPunct(p)) return false;
    Advance();
    return true;
  }
  std::string Identifier() {
    if (cur_.kind != Tok::Ident) Fail("expected an identifier");
    std::string name = cur_.text;
    Advance();
    return name;
  }

  std::string ScopePrefix() const {
    std::string p;
    for (const std::string &m : scope_) p += m + "::";
    return p;
  }

  // All kinds of names share one table, so a constant and a struct in the same scope cannot have
  // the same name. A module may be opened again, and its new definitions join the old ones.
  void Define(const std::string &full, Symbol sym) {
    auto it = symbols_.find(full);
    if (it != symbols_.end()) {
      bool reopen_module = sym.what == Symbol::Module && it->second.what == Symbol::Module;
      bool complete_forward = sym.what == Symbol::TypeSym && it->second.what == Symbol::TypeSym && it->second.type == sym.type;
      if (!reopen_module && !complete_forward) Fail("'" + full + "' is defined twice");
    }
    symbols_[full] = sym;
  }

  // Scoped name lookup: innermost scope first, as IDL does; a leading "::" starts at the root.
  const Symbol &Lookup(const std::string &name, bool absolute) {
    if (!absolute) {
      // In scope a::b the name T is tried as a::b::T, then a::T, then T. The countdown includes n
      // = 0, the root.
      for (size_t n = scope_.size() + 1; n-- > 0;) {
        std::string prefix;
        for (size_t i = 0; i < n; ++i) prefix += scope_[i] + "::";
        auto it = symbols_.find(prefix + name);
        if (it != symbols_.end()) return it->second;
      }
    } else {
      auto it = symbols_.find(name);
      if (it != symbols_.end()) return it->second;
    }
    Fail("unknown name '" + name + "'");
  }

  std::pair<std::string, bool> ScopedName() {
    bool absolute = Accept("::");
    std::string name = Identifier();
    while (Accept("::")) name += "::" + Identifier();
    return {name, absolute};
  }

  // Reads any run of annotations, known or not; the callers look up the names they care about.
  // Only arguments at the outermost parenthesis level are kept, deeper ones are skipped.
  std::vector<Annotation> Annotations() {
    std::vector<Annotation> out;
    while (Accept("@")) {
      Annotation a;
      a.name = Identifier();
      while (Accept("::")) a.name = Identifier();  // @::name or @module::name: the last part names it
      if (Accept("(")) {
        int depth = 1;
        std::string key;
        while (depth > 0) {
          if (cur_.kind == Tok::End) Fail("unterminated annotation");
          if (IsPunct("(")) {
            ++depth;
          } else if (IsPunct(")")) {
            if (--depth == 0) break;
          } else if (depth == 1 && cur_.kind == Tok::Ident) {
            // An identifier is either the name before = or a value itself, and only the token
            // after it tells which. The name is held in key until the value arrives.
            Token id = cur_;
            Advance();
            if (Accept("=")) {
              key = id.text;
              continue;
            }
            a.args.push_back({key, id});
            key.clear();
            continue;
          } else if (depth == 1 && (cur_.kind == Tok::Int || cur_.kind == Tok::Char || cur_.kind == Tok::String ||
                                    cur_.kind == Tok::Float)) {
            a.args.push_back({key, cur_});
            key.clear();
          } else if (depth == 1 && IsPunct("-")) {
            Advance();
            // Nothing more is consumed here, so the loop examines this token itself and still sees
            // a closing parenthesis.
            if (cur_.kind != Tok::Int) continue;
            Token neg = cur_;
            // Token values are unsigned, so the sign travels in text, which is otherwise empty for
            // an integer; IntArg reads it there.
            neg.text = "-";
            a.args.push_back({key, neg});
            key.clear();
          }
          Advance();
        }
        Expect(")");
      }
      out.push_back(std::move(a));
      if (out.size() > 64) Fail("too many annotations");
    }
    return out;
  }

  // When an annotation is repeated, the last one counts.
  static const Annotation *Find(const std::vector<Annotation> &anns, const char *name) {
    const Annotation *found = nullptr;
    for (const Annotation &a : anns)
      if (a.name == name) found = &a;
    return found;
  }

  // True for @name, @name(TRUE); false for @name(FALSE) and when absent.
  static bool Flag(const std::vector<Annotation> &anns, const char *name) {
    const Annotation *a = Find(anns, name);
    if (!a) return false;
    if (a->args.empty()) return true;
    const Token &v = a->args[0].second;
    return !(v.kind == Tok::Ident && (v.text == "FALSE" || v.text == "false"));
  }

  // Takes the first argument whatever its name. An identifier may stand for a constant or an
  // enumerator that is already defined: after const long N = 7, @id(N) gives 7.
  int64_t IntArg(const Annotation &a) {
    if (a.args.empty()) Fail("@" + a.name + " needs a value");
    const Token &v = a.args[0].second;
    if (v.kind == Tok::Int) {
      // The limit applies to the magnitude, before the sign, so the negation below cannot
      // overflow.
      if (v.value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) Fail("value too large");
      return v.text == "-" ? -static_cast<int64_t>(v.value) : static_cast<int64_t>(v.value);
    }
    if (v.kind == Tok::Ident) {
      const Symbol &s = Lookup(v.text, false);
      if (s.what == Symbol::Constant || s.what == Symbol::Enumerator) return s.value;
    }
    Fail("@" + a.name + " needs an integer");
  }

  void Definition(int depth) {
    if (depth > kMaxParseDepth) Fail("modules nest too deeply");
    std::vector<Annotation> anns = Annotations();
    if (IsWord("module")) {
      Advance();
      std::string name = Identifier();
      Define(ScopePrefix() + name, Symbol{Symbol::Module, nullptr, 0});
      // Definitions inside take their prefix from scope_, so the name goes on before the body is
      // read and comes off after it.
      scope_.push_back(name);
      Expect("{");
      while (!IsPunct("}")) {
        if (cur_.kind == Tok::End) Fail("module " + name + " is not closed");
        Definition(depth + 1);
      }
      Expect("}");
      Expect(";");
      scope_.pop_back();
      return;
    }
    if (IsWord("struct")) return Struct(anns);
    if (IsWord("union")) return Union(anns);
    if (IsWord("enum")) return Enum(anns);
    if (IsWord("bitmask")) return Bitmask(anns);
    if (IsWord("typedef")) return Typedef();
    if (IsWord("const")) return Const();
    Fail("expected a definition, found '" + cur_.text + "'");
  }

  // Returns the open type of a forward declaration, or makes a new one. The type stays undeclared
  // until the caller sets declared, and pointers taken to it in between remain valid because
  // completion fills the same object.
  Type *Declare(Kind kind, const std::string &name) {
    std::string full = ScopePrefix() + name;
    auto it = symbols_.find(full);
    if (it != symbols_.end() && it->second.what == Symbol::TypeSym && !it->second.type->declared &&
        it->second.type->kind == kind)
      return it->second.type;  // completes a forward declaration
    if (declared_order_.size() >= kMaxTypes) Fail("too many types");
    Type *t = lib_.Make(kind);
    t->name = full;
    // Registered before the body is read, so that members can name the type that contains them, as
    // in a sequence of itself.
    Define(full, Symbol{Symbol::TypeSym, t, 0});
    declared_order_.push_back(t);
    return t;
  }

  static void ApplyExtensibility(Type *t, const std::vector<Annotation> &anns) {
    // Without an annotation the type is final. Of several, the last one counts, and an
    // @extensibility value other than APPENDABLE or MUTABLE gives final.
    t->extensibility = Extensibility::Final;
    for (const Annotation &a : anns) {
      if (a.name == "final") t->extensibility = Extensibility::Final;
      else if (a.name == "appendable") t->extensibility = Extensibility::Appendable;
      else if (a.name == "mutable") t->extensibility = Extensibility::Mutable;
      else if (a.name == "extensibility" && !a.args.empty()) {
        const std::string &v = a.args[0].second.text;
        if (v == "APPENDABLE") t->extensibility = Extensibility::Appendable;
        else if (v == "MUTABLE") t->extensibility = Extensibility::Mutable;
        else t->extensibility = Extensibility::Final;
      }
    }
  }

  void Struct(const std::vector<Annotation> &anns) {
    Advance();
    std::string name = Identifier();
    if (Accept(";")) {
      Declare(Kind::Struct, name);
      return;
    }
    Type *t = Declare(Kind::Struct, name);
    if (t->declared) Fail("struct " + name + " is defined twice");
    t->topic = Flag(anns, "topic");
    ApplyExtensibility(t, anns);
    if (Accept(":")) {
      const Type *base = TypeRef(0);
      const Type *rb = Resolve(base);
      // The base must be complete, because its member names and ids are read just below. The
      // resolved type is checked, but t keeps the reference as written, which may be an alias.
      if (!rb || rb->kind != Kind::Struct || !rb->declared) Fail("struct " + name + " derives from an incomplete or non-struct type");
      t->base = base;
    }
    Expect("{");
    // Needs t->base, so it comes after the base clause.
    uint32_t next_id = NextIdAfterBase(t);
    std::set<std::string> names;
    std::set<uint32_t> ids;
    {
      // Inherited members go into both sets first, so a derived member that repeats one of their
      // names or ids is refused.
      std::vector<const Member *> inherited;
      CollectMembers(Resolve(t->base), inherited);
      for (const Member *m : inherited) {
        names.insert(m->name);
        ids.insert(m->id);
      }
    }
    while (!Accept("}")) {
      if (cur_.kind == Tok::End) Fail("struct " + name + " is not closed");
      std::vector<Annotation> manns = Annotations();
      // One type and one set of annotations serve all declarators of the line: long a, b[3] gives
      // an integer and an array of three. With @id(5) in front both would get id 5, and the second
      // is refused.
      const Type *mt = TypeRef(0);
      do {
        Member m;
        m.name = Identifier();
        m.type = ArrayDims(mt);
        ApplyMember(m, manns, next_id);
        if (!names.insert(m.name).second) Fail("member " + m.name + " is declared twice");
        if (!ids.insert(m.id).second) Fail("member id " + std::to_string(m.id) + " is used twice");
        if (t->members.size() >= kMaxTypes) Fail("too many members");
        t->members.push_back(std::move(m));
      } while (Accept(","));
      Expect(";");
    }
    Expect(";");
    // Set only after the closing brace; RunDefinitions treats a type still without it as never
    // defined.
    t->declared = true;
  }

  void ApplyMember(Member &m, const std::vector<Annotation> &anns, uint32_t &next_id) {
    m.key = Flag(anns, "key");
    m.optional = Flag(anns, "optional");
    m.external = Flag(anns, "external");
    m.must_understand = Flag(anns, "must_understand") || m.key;
    if (const Annotation *a = Find(anns, "id")) {
      int64_t id = IntArg(*a);
      if (id < 0 || id > 0x0fffffff) Fail("member id out of range");
      m.id = static_cast<uint32_t>(id);
    } else {
      m.id = next_id;
    }
    // Numbering goes on from an explicit id: with @id(10) on the first of two members, the second
    // gets 11.
    next_id = m.id + 1;
  }

  // Wraps `element` in the array dimensions that follow a declarator name, if any.
  const Type *ArrayDims(const Type *element) {
    if (!IsPunct("[")) return element;
    // long a[2][3] becomes one array type with dims 2 and 3. An array reached through a typedef
    // stays a separate element type.
    Type *arr = lib_.Make(Kind::Array);
    arr->element = element;
    while (Accept("[")) {
      int64_t d = ConstExpr();
      if (d <= 0 || d > std::numeric_limits<uint32_t>::max()) Fail("bad array dimension");
      arr->dims.push_back(static_cast<uint32_t>(d));
      if (arr->dims.size() > 32) Fail("too many array dimensions");
      Expect("]");
    }
    return arr;
  }

  int64_t ConstExpr() {
    int64_t v = ConstTerm();
    while (IsPunct("+") || IsPunct("-") || IsPunct("*") || IsPunct("/") || IsPunct("<<") || IsPunct(">>") || IsPunct("|") ||
           IsPunct("&")) {
      std::string op = cur_.text;
      Advance();
      int64_t r = ConstTerm();
      // Both operands fit 64 bits, so 128 bits hold any single result, even a shift by 63. The
      // range check then catches 1 << 63, and also the minimum divided by -1, which has no 64-bit
      // result.
      __int128 x = v, y = r, z = 0;
      if (op == "+") z = x + y;
      else if (op == "-") z = x - y;
      else if (op == "*") z = x * y;
      else if (op == "/") {
        if (y == 0) Fail("division by zero");
        z = x / y;
      } else if (op == "<<") {
        if (y < 0 || y > 63) Fail("bad shift");
        z = x << static_cast<int>(y);
      } else if (op == ">>") {
        if (y < 0 || y > 63) Fail("bad shift");
        z = x >> static_cast<int>(y);
      } else if (op == "|") z = x | y;
      else z = x & y;
      if (z > std::numeric_limits<int64_t>::max() || z < std::numeric_limits<int64_t>::min()) Fail("constant overflows");
      v = static_cast<int64_t>(z);
    }
    return v;
  }

  int64_t ConstTerm() {
    if (Accept("-")) {
      // Counts minus signs and parentheses together, since ConstTerm and ConstExpr call each
      // other.
      if (++expr_depth_ > kMaxParseDepth) Fail("expression nests too deeply");
      int64_t v = ConstTerm();
      --expr_depth_;
      if (v == std::numeric_limits<int64_t>::min()) Fail("constant overflows");
      return -v;
    }
    if (Accept("(")) {
      if (++expr_depth_ > kMaxParseDepth) Fail("expression nests too deeply");
      int64_t v = ConstExpr();
      --expr_depth_;
      Expect(")");
      return v;
    }
    if (cur_.kind == Tok::Int || cur_.kind == Tok::Char) {
      uint64_t v = cur_.value;
      Advance();
      // Values above the signed maximum keep their bit pattern: 18446744073709551615 becomes -1.
      // Bound and ArrayDims refuse a negative result.
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(v);  // unsigned 64-bit
      return static_cast<int64_t>(v);
    }
    if (IsWord("TRUE")) {
      Advance();
      return 1;
    }
    if (IsWord("FALSE")) {
      Advance();
      return 0;
    }
    if (cur_.kind == Tok::Ident || IsPunct("::")) {
      auto [name, absolute] = ScopedName();
      const Symbol &s = Lookup(name, absolute);
      if (s.what != Symbol::Constant && s.what != Symbol::Enumerator) Fail("'" + name + "' is not a constant");
      return s.value;
    }
    Fail("expected a constant");
  }

  // A type specification: primitive, string, sequence or a scoped name.
  const Type *TypeRef(int depth) {
    if (depth > kMaxParseDepth) Fail("types nest too deeply");
    // An escaped word skips the built-in names and is looked up as a user's type.
    if (cur_.kind == Tok::Ident && !cur_.escaped) {
      const std::string w = cur_.text;
      static const std::map<std::string, Kind> simple = {
          {"boolean", Kind::Boolean}, {"octet", Kind::Octet},   {"char", Kind::Char},     {"wchar", Kind::WChar},
          {"int8", Kind::Int8},       {"uint8", Kind::UInt8},   {"int16", Kind::Int16},   {"uint16", Kind::UInt16},
          {"int32", Kind::Int32},     {"uint32", Kind::UInt32}, {"int64", Kind::Int64},   {"uint64", Kind::UInt64},
          {"short", Kind::Int16},     {"float", Kind::Float32}, {"double", Kind::Float64}};
      auto it = simple.find(w);
      if (it != simple.end()) {
        Advance();
        return Primitive(it->second);
      }
      // long, long long and long double differ only in the word that follows, so that word is
      // consumed only if it belongs to the type.
      if (w == "long") {
        Advance();
        if (IsWord("long")) {
          Advance();
          return Primitive(Kind::Int64);
        }
        if (IsWord("double")) {
          Advance();
          return Primitive(Kind::Float128);
        }
        return Primitive(Kind::Int32);
      }
      if (w == "unsigned") {
        Advance();
        if (IsWord("short")) {
          Advance();
          return Primitive(Kind::UInt16);
        }
        if (!IsWord("long")) Fail("expected 'short' or 'long' after 'unsigned'");
        Advance();
        if (IsWord("long")) {
          Advance();
          return Primitive(Kind::UInt64);
        }
        return Primitive(Kind::UInt32);
      }
      if (w == "string" || w == "wstring") {
        Advance();
        // Each use gets its own type object because the bound is stored in it; primitives are
        // shared instead.
        Type *s = lib_.Make(w == "string" ? Kind::String : Kind::WString);
        if (Accept("<")) {
          s->bound = Bound();
          Expect(">");
        }
        return s;
      }
      if (w == "sequence") {
        Advance();
        Expect("<");
        Type *s = lib_.Make(Kind::Sequence);
        s->element = TypeRef(depth + 1);
        if (Accept(",")) s->bound = Bound();
        // "sequence<sequence<long>>" lexes its closing brackets as one token.
        if (IsPunct(">>")) {
          // The first half closes this sequence by turning the token into > without advancing; the
          // enclosing sequence then consumes it with its own Expect.
          cur_.text = ">";
        } else {
          Expect(">");
        }
        return s;
      }
      if (w == "map" || w == "any" || w == "fixed" || w == "Object" || w == "ValueBase")
        Fail("type '" + w + "' is not supported");
    }
    auto [name, absolute] = ScopedName();
    const Symbol &s = Lookup(name, absolute);
    if (s.what != Symbol::TypeSym) Fail("'" + name + "' is not a type");
    return s.type;
  }

  uint32_t Bound() {
    int64_t b = ConstExpr();
    if (b <= 0 || b > std::numeric_limits<uint32_t>::max()) Fail("bad bound");
    return static_cast<uint32_t>(b);
  }

  const Type *Primitive(Kind k) {
    auto &slot = primitives_[static_cast<size_t>(k)];
    if (!slot) slot = lib_.Make(k);
    return slot;
  }

  void Union(const std::vector<Annotation> &anns) {
    Advance();
    std::string name = Identifier();
    if (Accept(";")) {
      Declare(Kind::Union, name);
      return;
    }
    Type *t = Declare(Kind::Union, name);
    if (t->declared) Fail("union " + name + " is defined twice");
    t->topic = Flag(anns, "topic");
    ApplyExtensibility(t, anns);
    if (!IsWord("switch")) Fail("expected 'switch'");
    Advance();
    Expect("(");
    Annotations();  // @key on the discriminator changes nothing in the wire form
    t->element = TypeRef(0);
    Expect(")");
    Expect("{");
    // Resolved so that Label can compare an enum discriminator behind a typedef with the enum that
    // owns the enumerator.
    const Type *disc = Resolve(t->element);
    uint32_t next_id = 0;
    std::set<std::string> names;
    // Shared by the whole union, so the same value under two different members is refused as well.
    std::set<int64_t> labels;
    bool have_default = false;
    while (!Accept("}")) {
      if (cur_.kind == Tok::End) Fail("union " + name + " is not closed");
      Member m;
      bool any_label = false;
      // Gathers the labels stacked in front of one member: case 1: case 2: default: gives labels 1
      // and 2 with is_default set.
      for (;;) {
        if (IsWord("case")) {
          Advance();
          int64_t v = Label(disc);
          Expect(":");
          if (!labels.insert(v).second) Fail("case label used twice");
          m.labels.push_back(v);
          any_label = true;
        } else if (IsWord("default")) {
          Advance();
          Expect(":");
          if (have_default) Fail("two default cases");
          have_default = true;
          m.is_default = true;
          any_label = true;
        } else {
          break;
        }
      }
      if (!any_label) Fail("expected 'case' or 'default'");
      std::vector<Annotation> manns = Annotations();
      const Type *mt = TypeRef(0);
      m.name = Identifier();
      m.type = ArrayDims(mt);
      ApplyMember(m, manns, next_id);
      if (!names.insert(m.name).second) Fail("member " + m.name + " is declared twice");
      if (t->members.size() >= kMaxTypes) Fail("too many cases");
      t->members.push_back(std::move(m));
      Expect(";");
    }
    Expect(";");
    t->declared = true;
  }

  // For an enum discriminator a name must be one of its own enumerators or a constant. Numbers,
  // and labels of other discriminator types, go through ConstExpr.
  int64_t Label(const Type *disc) {
    if (disc && disc->kind == Kind::Enum && (cur_.kind == Tok::Ident || IsPunct("::"))) {
      auto [name, absolute] = ScopedName();
      const Symbol &s = Lookup(name, absolute);
      if (s.what == Symbol::Enumerator && s.type != disc) Fail("'" + name + "' is not an enumerator of the discriminator");
      if (s.what != Symbol::Enumerator && s.what != Symbol::Constant) Fail("'" + name + "' is not a label");
      return s.value;
    }
    return ConstExpr();
  }

  // Enums and bitmasks share their form: a bit bound, then named literals whose values
  // (@value) or bit positions (@position) count up from 0 unless given.
  void Enum(const std::vector<Annotation> &anns) { Literals(anns, Kind::Enum); }
  void Bitmask(const std::vector<Annotation> &anns) { Literals(anns, Kind::Bitmask); }

  void Literals(const std::vector<Annotation> &anns, Kind kind) {
    const bool is_enum = kind == Kind::Enum;
    Advance();
    std::string name = Identifier();
    Type *t = Declare(kind, name);
    // Enums and bitmasks have no forward form here, so the type can be marked complete at once.
    t->declared = true;
    // Comes before the literals, because a bit position is checked against the bound: with
    // bit_bound 8 the last position is 7.
    if (const Annotation *a = Find(anns, "bit_bound")) {
      int64_t b = IntArg(*a);
      if (b < 1 || b > (is_enum ? 32 : 64)) Fail("bit bound of " + name + " out of range");
      t->bit_bound = static_cast<uint16_t>(b);
    }
    Expect("{");
    int64_t next = 0;
    std::set<int64_t> values;
    do {
      std::vector<Annotation> lanns = Annotations();
      Literal l;
      l.name = Identifier();
      // RED, @value(5) GREEN, BLUE gives 0, 5 and 6.
      l.value = next;
      if (const Annotation *a = Find(lanns, is_enum ? "value" : "position")) l.value = IntArg(*a);
      bool in_range = is_enum ? l.value >= std::numeric_limits<int32_t>::min() && l.value <= std::numeric_limits<int32_t>::max()
                              : l.value >= 0 && l.value < t->bit_bound;
      if (!in_range) Fail("value of " + l.name + " out of range");
      if (!values.insert(l.value).second) Fail("value of " + l.name + " used twice");
      // Cannot overflow, since the value passed the range check; after 2147483647 a further
      // enumerator without @value is refused.
      next = l.value + 1;
      // Enumerators live in the scope that holds the enum.
      if (is_enum) Define(ScopePrefix() + l.name, Symbol{Symbol::Enumerator, t, l.value});
      if (t->literals.size() >= (is_enum ? kMaxTypes : 64)) Fail("too many literals in " + name);
      t->literals.push_back(std::move(l));
    } while (Accept(","));
    Expect("}");
    Expect(";");
  }

  void Typedef() {
    Advance();
    Annotations();
    const Type *target = TypeRef(0);
    do {
      std::string name = Identifier();
      Type *t = Declare(Kind::Alias, name);
      // typedef long A, B[4] makes two aliases, one for the integer and one for an array of four.
      t->element = ArrayDims(target);
      t->declared = true;
    } while (Accept(","));
    Expect(";");
  }

  void Const() {
    Advance();
    const Type *ct = TypeRef(0);
    std::string name = Identifier();
    Expect("=");
    // Stays 0 for string and floating constants, which are still defined so that their names are
    // known and cannot be reused.
    int64_t v = 0;
    if (cur_.kind == Tok::String || cur_.kind == Tok::Float) {
      Advance();  // string and floating constants size nothing
    } else {
      const Type *rt = Resolve(ct);
      v = (rt && rt->kind == Kind::Enum) ? Label(rt) : ConstExpr();
    }
    Expect(";");
    // Defined after its value is read, so a constant cannot refer to itself.
    Define(ScopePrefix() + name, Symbol{Symbol::Constant, nullptr, v});
  }

  Lexer lex_;
  Token cur_;
  TypeLibrary &lib_;
  std::vector<std::string> scope_;
  // Keyed by the full name without a leading ::, for example a::b::T.
  std::map<std::string, Symbol> symbols_;
  // Named types in order of first appearance; strings, sequences, arrays and primitives are not in
  // it.
  std::vector<Type *> declared_order_;
  // Indexed by kind, so no primitive kind may come after Float128.
  const Type *primitives_[static_cast<size_t>(Kind::Float128) + 1] = {};
  int expr_depth_ = 0;
};

}  // namespace

// The result points into lib, which must outlive it; after a failure lib can still hold the types
// read so far.
const Type *ParseIdl(const std::string &text, TypeLibrary &lib, std::string &error) {
  if (text.size() > kMaxTextBytes) {
    error = "the text is too large";
    return nullptr;
  }
  // ParseError does not derive from std::exception, so it needs its own handler; the second covers
  // library faults such as a failed allocation.
  try {
    Parser p(text, lib);
    const Type *topic = p.Run();
    if (!ValidateModel(topic, error)) return nullptr;
    return topic;
  } catch (const ParseError &e) {
    error = e.message;
  } catch (const std::exception &e) {
    error = e.what();
  }
  return nullptr;
}

// Does not validate, as no topic is chosen yet; MetastringFromIdl validates the type it picks.
bool ParseIdlDefinitions(const std::string &text, TypeLibrary &lib, std::string &error) {
  if (text.size() > kMaxTextBytes) {
    error = "the text is too large";
    return false;
  }
  try {
    Parser p(text, lib);
    p.RunDefinitions();
    return true;
  } catch (const ParseError &e) {
    error = e.message;
  } catch (const std::exception &e) {
    error = e.what();
  }
  return false;
}

}  // namespace qdds::xt
