// Model to OMG IDL text. The text is the metastring that a record file keeps for a topic: the
// reader (idl_parser.cpp) must get back exactly this model from it, so every fact that differs
// from what IDL implies by default is spelled out (extensibility always, @id, @value and
// @position where they differ from the implicit numbering).
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>

#include "xtypes_model.h"

namespace qdds::xt {
namespace {

// Turns a type graph into IDL text in two passes. Visit walks the graph depth first from the topic
// and has Emit append one declaration per named type to items_, so a type's dependencies come
// ahead of it. Run then joins the items, opening and closing module blocks as the scope changes
// from one item to the next. The text helpers share failed_, which is set when a name or type
// cannot be expressed; if it is set once the walk ends, the result is an empty string.
const char *const kKeywords[] = {
    "abstract", "any", "alias", "attribute", "bitfield", "bitmask", "bitset", "boolean", "case", "char",
    "component", "connector", "const", "consumes", "context", "custom", "default", "double", "exception",
    "emits", "enum", "eventtype", "factory", "FALSE", "finder", "fixed", "float", "getraises", "getter",
    "home", "import", "in", "inout", "interface", "local", "long", "manages", "map", "mirrorport", "module",
    "multiple", "native", "Object", "octet", "oneway", "out", "primarykey", "private", "port", "porttype",
    "provides", "public", "publishes", "raises", "readonly", "setraises", "setter", "sequence", "short",
    "string", "struct", "supports", "switch", "TRUE", "truncatable", "typedef", "typeid", "typename",
    "typeprefix", "unsigned", "union", "uses", "ValueBase", "valuetype", "void", "wchar", "wstring",
    "int8", "uint8", "int16", "int32", "int64", "uint16", "uint32", "uint64"};

// Compares without regard to case, because IDL treats an identifier that differs from a keyword
// only in case as a clash: "Port" matches "port" and so gets escaped by Ident.
bool IsKeyword(const std::string &word) {
  for (const char *k : kKeywords) {
    std::string kw(k);
    if (kw.size() == word.size() &&
        std::equal(kw.begin(), kw.end(), word.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return true;
  }
  return false;
}

bool IsIdentifier(const std::string &s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// "a::b::C" gives {"a", "b", "C"}. The result has at least one part even for an empty name, so
// callers may use back() and end() - 1; an empty part is later refused by Ident.
std::vector<std::string> SplitScoped(const std::string &scoped) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = scoped.find("::", start);
    parts.push_back(scoped.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 2;
  }
  return parts;
}

class Writer {
 public:
  std::string Run(const Type *topic) {
    Visit(topic);
    if (failed_) return {};
    std::string out;
    std::vector<std::string> open;  // modules currently open
    for (const Item &item : items_) {
      // Keeps the modules that the previous item and this one share. With a::b open and an item in
      // a::c, common is 1: b is closed, a stays open and c is opened inside it.
      size_t common = 0;
      while (common < open.size() && common < item.modules.size() && open[common] == item.modules[common]) ++common;
      while (open.size() > common) {
        open.pop_back();
        out += Indent(open.size()) + "};\n";
      }
      while (open.size() < item.modules.size()) {
        out += Indent(open.size()) + "module " + Ident(item.modules[open.size()]) + " {\n";
        open.push_back(item.modules[open.size()]);
      }
      // Item text is stored unindented, so each line is indented here by the module depth that
      // holds at this point.
      std::istringstream lines(item.text);
      std::string line;
      while (std::getline(lines, line)) out += Indent(open.size()) + line + "\n";
    }
    while (!open.empty()) {
      open.pop_back();
      out += Indent(open.size()) + "};\n";
    }
    return out;
  }

 private:
  struct Item {
    std::vector<std::string> modules;
    std::string text;  // unindented declaration, lines end in '\n'
  };

  static std::string Indent(size_t level) { return std::string(level * 2, ' '); }

  // Makes a name fit to write: "long" becomes "_long", and "_x" becomes "__x" so that one
  // underscore survives the reader's stripping. For a name that is no identifier it records the
  // failure and returns a placeholder, which lets callers go on building text without checks.
  std::string Ident(const std::string &name) {
    if (!IsIdentifier(name)) {
      failed_ = true;
      return "_";
    }
    // Escaped identifiers: a leading underscore is dropped by every IDL reader.
    if (name[0] == '_' || IsKeyword(name)) return "_" + name;
    return name;
  }

  std::string Scoped(const std::string &scoped) {
    std::string out;
    for (const std::string &part : SplitScoped(scoped)) {
      if (!out.empty()) out += "::";
      out += Ident(part);
    }
    return out;
  }

  // Puts every named type that `t` needs into items_ before `t` itself.
  void Visit(const Type *t) {
    if (!t || failed_) {
      failed_ = true;
      return;
    }
    // Anonymous types get no declaration of their own; a sequence or array only passes the walk on
    // to its element, which may be a named type.
    if (!IsNamed(t->kind)) {
      if (t->kind == Kind::Sequence || t->kind == Kind::Array) Visit(t->element);
      return;
    }
    // Types are told apart by pointer, so a type reached along several paths is declared once.
    if (done_.count(t)) return;
    if (active_.count(t)) {
      // A type that refers to itself through a sequence: declare it ahead.
      if (t->kind == Kind::Struct || t->kind == Kind::Union) forward_.insert(t);
      else failed_ = true;
      return;
    }
    active_.insert(t);
    // Taken before the dependencies are visited, so it marks where the first of them will land.
    // Emit needs that position if a forward declaration turns out to be necessary.
    first_item_of_[t] = items_.size();
    switch (t->kind) {
      case Kind::Alias: Visit(t->element); break;
      case Kind::Struct:
        if (t->base) Visit(t->base);
        for (const Member &m : t->members) Visit(m.type);
        break;
      case Kind::Union:
        Visit(t->element);
        for (const Member &m : t->members) Visit(m.type);
        break;
      default: break;
    }
    active_.erase(t);
    done_.insert(t);
    Emit(t);
  }

  // Called by Visit after all dependencies are handled, which is also when forward_ is final for
  // this type: a reference back to it can only be met while it is active.
  void Emit(const Type *t) {
    std::vector<std::string> parts = SplitScoped(t->name);
    Item item;
    item.modules.assign(parts.begin(), parts.end() - 1);
    std::string name = Ident(parts.back());
    std::string s;
    switch (t->kind) {
      case Kind::Alias: s = "typedef " + Declarator(t->element, name) + ";\n"; break;
      case Kind::Enum:
      case Kind::Bitmask: s = LiteralsText(t, name); break;
      case Kind::Struct: s = StructText(t, name); break;
      case Kind::Union: s = UnionText(t, name); break;
      default: failed_ = true; break;
    }
    // The insertion shifts later items, yet the indexes still needed stay right: types that are
    // still active began earlier, so their recorded position is at or before this one.
    if (forward_.count(t)) {
      Item fwd;
      fwd.modules = item.modules;
      fwd.text = std::string(t->kind == Kind::Struct ? "struct " : "union ") + name + ";\n";
      // The forward declaration goes before the first item emitted while this type was being
      // visited: one of those used it.
      items_.insert(items_.begin() + static_cast<long>(first_item_of_[t]), fwd);
    }
    item.text = s;
    items_.push_back(item);
  }

  // "T name" or, for an array, "T name[2][3]".
  std::string Declarator(const Type *t, const std::string &name) {
    if (t && t->kind == Kind::Array) {
      std::string dims;
      const Type *e = t;
      // Nested anonymous arrays are one multi-dimensional array in IDL.
      while (e && e->kind == Kind::Array) {
        for (uint32_t d : e->dims) dims += "[" + std::to_string(d) + "]";
        e = e->element;
      }
      return Ref(e) + " " + name + dims;
    }
    return Ref(t) + " " + name;
  }

  // Text for using a type, as opposed to declaring it. A bound of 0 means unbounded and is left
  // out; named types are written with their full scope, so the text does not depend on the module
  // it lands in.
  std::string Ref(const Type *t) {
    if (!t) {
      failed_ = true;
      return "";
    }
    if (IsPrimitive(t->kind)) return PrimitiveName(t->kind);
    switch (t->kind) {
      case Kind::String: return t->bound ? "string<" + std::to_string(t->bound) + ">" : "string";
      case Kind::WString: return t->bound ? "wstring<" + std::to_string(t->bound) + ">" : "wstring";
      case Kind::Sequence:
      {
        std::string inner = Ref(t->element);
        // Only an unbounded sequence can put two '>' side by side: "sequence<string<8> >" needs
        // the space, while "sequence<string<8>, 4>" does not.
        std::string bound = t->bound ? ", " + std::to_string(t->bound) : std::string();
        // "> >": readers of older IDL take ">>" for a shift.
        return "sequence<" + inner + bound + (bound.empty() && !inner.empty() && inner.back() == '>' ? " >" : ">");
      }
      case Kind::Array:
        // An anonymous array only exists in a declarator; elsewhere IDL needs a typedef.
        failed_ = true;
        return "";
      default: return Scoped(t->name);
    }
  }

  // An enum or bitmask: values (@value) or bit positions (@position) are written where they
  // differ from counting up from 0.
  std::string LiteralsText(const Type *t, const std::string &name) {
    const bool is_enum = t->kind == Kind::Enum;
    std::string s;
    if (t->bit_bound != 32) s += "@bit_bound(" + std::to_string(t->bit_bound) + ")\n";
    s += std::string(is_enum ? "enum " : "bitmask ") + name + " {\n";
    // The implicit value restarts after each literal: values 0, 1, 5, 6 give an annotation on the
    // third only, since 6 is what follows 5.
    int64_t expected = 0;
    for (size_t i = 0; i < t->literals.size(); ++i) {
      const Literal &l = t->literals[i];
      s += "  ";
      if (l.value != expected) s += std::string(is_enum ? "@value(" : "@position(") + std::to_string(l.value) + ") ";
      s += Ident(l.name) + (i + 1 < t->literals.size() ? ",\n" : "\n");
      expected = l.value + 1;
    }
    return s + "};\n";
  }

  static const char *ExtensibilityText(Extensibility e) {
    switch (e) {
      case Extensibility::Final: return "@final";
      case Extensibility::Appendable: return "@appendable";
      default: return "@mutable";
    }
  }

  std::string MemberAnnotations(const Member &m, uint32_t expected_id) {
    std::string a;
    if (m.key) a += "@key ";
    if (m.optional) a += "@optional ";
    if (m.external) a += "@external ";
    // A key member implies must_understand in XTypes, so the annotation is written only for
    // members that are not keys.
    if (m.must_understand && !m.key) a += "@must_understand ";
    if (m.id != expected_id) a += "@id(" + std::to_string(m.id) + ") ";
    return a;
  }

  std::string StructText(const Type *t, const std::string &name) {
    std::string s;
    if (t->topic) s += "@topic\n";
    s += std::string(ExtensibilityText(t->extensibility)) + "\n";
    s += "struct " + name;
    if (t->base) s += " : " + Ref(t->base);
    s += " {\n";
    // Numbering continues from the base type's members, then from each member's own id. An @id
    // therefore appears only where the sequence jumps.
    uint32_t expected = NextIdAfterBase(t);
    for (const Member &m : t->members) {
      s += "  " + MemberAnnotations(m, expected) + Declarator(m.type, Ident(m.name)) + ";\n";
      expected = m.id + 1;
    }
    return s + "};\n";
  }

  // Writes a case label in the form the discriminator's type calls for, looking through Resolve to
  // find that type.
  std::string Label(const Type *disc, int64_t v) {
    const Type *d = Resolve(disc);
    switch (d->kind) {
      case Kind::Boolean: return v ? "TRUE" : "FALSE";
      case Kind::Enum: {
        for (const Literal &l : d->literals)
          if (l.value == v) {
            // Enumerators belong to the scope around their enum, so the enum's own name is
            // replaced: literal RED of "M::Color" is written "M::RED".
            std::vector<std::string> parts = SplitScoped(d->name);
            parts.back() = l.name;
            std::string out;
            for (const std::string &p : parts) out += (out.empty() ? "" : "::") + Ident(p);
            return out;
          }
        failed_ = true;
        return "";
      }
      case Kind::Char: {
        char buf[16];
        // The mask keeps a negative value within one byte, so the hex form has exactly two digits:
        // -1 becomes '\xff'. Quote and backslash take the hex form too, as they would break the
        // literal.
        unsigned c = static_cast<unsigned>(v) & 0xffu;
        if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') snprintf(buf, sizeof buf, "'%c'", static_cast<char>(c));
        else snprintf(buf, sizeof buf, "'\\x%02x'", c);
        return buf;
      }
      default: return std::to_string(v);
    }
  }

  std::string UnionText(const Type *t, const std::string &name) {
    std::string s;
    if (t->topic) s += "@topic\n";
    s += std::string(ExtensibilityText(t->extensibility)) + "\n";
    s += "union " + name + " switch (" + Ref(t->element) + ") {\n";
    uint32_t expected = 0;
    for (const Member &m : t->members) {
      // A member may carry several labels and be the default as well; all of them are stacked
      // ahead of its single declaration.
      for (int64_t label : m.labels) s += "  case " + Label(t->element, label) + ":\n";
      if (m.is_default) s += "  default:\n";
      s += "    " + MemberAnnotations(m, expected) + Declarator(m.type, Ident(m.name)) + ";\n";
      expected = m.id + 1;
    }
    return s + "};\n";
  }

  // In output order: a declaration stands after those it depends on, apart from uses covered by a
  // forward declaration.
  std::vector<Item> items_;
  // A named type is in active_ while its dependencies are being visited and in done_ afterwards;
  // meeting an active one again means a cycle. forward_ holds the structs and unions where that
  // happened.
  std::set<const Type *> done_, active_, forward_;
  std::map<const Type *, size_t> first_item_of_;
  // Never reset, so a Writer serves for one Run.
  bool failed_ = false;
};

}  // namespace

std::string WriteIdl(const Type *topic) {
  Writer w;
  return w.Run(topic);
}

}  // namespace qdds::xt
