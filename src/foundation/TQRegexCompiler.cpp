/*
 * Compiles pattern text into a byte-coded program in stages. Parser turns the text into a Tree,
 * Emitter walks the tree and writes instructions with relative jumps, finalizeLoops rewrites
 * simple loops in place, and firstBytes walks the result to find which bytes can start a match.
 * Errors are thrown from any depth and become a false result with a message at the end of
 * compile(). The only changeable state shared between calls is the atomic syntax code.
 */
#include "foundation/TQRegexCompiler.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace tq {

namespace {

using namespace regex_syntax;

// Folding changes just the 26 ASCII capitals, for example 'A' (65) to 'a' (97). Bytes from 128 up
// map to themselves, so no locale or multi-byte encoding takes part.
struct Tables {
  uint8_t identity[256];
  uint8_t folding[256];
  Tables() {
    for (int i = 0; i < 256; ++i) {
      identity[i] = static_cast<uint8_t>(i);
      folding[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    }
  }
};

const Tables& tables() {
  // Built on first use, with the locking C++11 gives local statics, and kept until the process
  // exits, so pointers into it may be stored.
  static const Tables t;
  return t;
}

// The underscore is not a word byte. The fastmap and the loop analysis rest on this set, so it
// must agree with what the matcher takes for a word byte.
bool isWordByte(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Holds a bare pointer, so the message must outlive the unwinding up to compile(), which copies
// it.
struct CompileError {
  const char* message;
};

// ---- The tree ----------------------------------------------------------

enum class Kind : uint8_t { Seq, Alt, Group, Star, Plus, Optional, Simple, Set };

// Kids are indexes into Tree::nodes, not pointers, because that vector moves as it grows. Children
// are added before their parent, so the recursive walks cannot meet a cycle.
struct Node {
  Kind kind = Kind::Seq;
  RegexOp op = RegexOp::End;  // Simple: the instruction
  uint8_t arg = 0;            // Simple: its operand; Group: the register (0: none)
  int32_t set = -1;           // Set: index into the bitmaps
  std::vector<int32_t> kids;
};

Node make(Kind kind) {
  Node n;
  n.kind = kind;
  return n;
}

using Bitmap = std::array<uint8_t, 32>;

struct Tree {
  std::vector<Node> nodes;
  std::vector<Bitmap> sets;

  int32_t add(Node n) {
    nodes.push_back(std::move(n));
    return static_cast<int32_t>(nodes.size() - 1);
  }
  int32_t simple(RegexOp op, uint8_t arg = 0) {
    Node n = make(Kind::Simple);
    n.op = op;
    n.arg = arg;
    return add(std::move(n));
  }
  int32_t seq(std::vector<int32_t> items) {
    Node n = make(Kind::Seq);
    n.kids = std::move(items);
    return add(std::move(n));
  }

  // Can the subtree match without consuming a byte?
  bool nullable(int32_t id) const {
    // The emitter uses the answer to decide whether a loop needs an empty-pass check. Doubtful
    // cases must say true: a needless check costs little, while a missing one could let a loop go
    // round without consuming anything.
    const Node& n = nodes[static_cast<size_t>(id)];
    switch (n.kind) {
      case Kind::Seq:
        for (int32_t k : n.kids)
          if (!nullable(k)) return false;
        return true;
      case Kind::Alt:
        for (int32_t k : n.kids)
          if (nullable(k)) return true;
        return false;
      case Kind::Group:
      case Kind::Plus:
        return nullable(n.kids[0]);
      case Kind::Star:
      case Kind::Optional:
        return true;
      case Kind::Set:
        return false;
      case Kind::Simple:
        switch (n.op) {
          case RegexOp::Exact:
          case RegexOp::AnyByte:
          case RegexOp::WordByte:
          case RegexOp::NotWordByte:
            return false;
          default:  // assertions, and a back-reference to an empty group
            return true;
        }
    }
    return true;
  }

  // Items that a repetition operator may follow.
  bool repeatable(int32_t id) const {
    const Node& n = nodes[static_cast<size_t>(id)];
    // Groups, sets and earlier repetitions may be repeated; among simple items, assertions such as
    // ^ or \< may not, and repetition() then decides what the operator means.
    if (n.kind != Kind::Simple) return true;
    switch (n.op) {
      case RegexOp::Exact:
      case RegexOp::AnyByte:
      case RegexOp::BackRef:
      case RegexOp::WordByte:
      case RegexOp::NotWordByte:
        return true;
      default:
        return false;
    }
  }
};

// ---- The parser --------------------------------------------------------

class Parser {
 public:
  // Pattern and table are held by reference, so both must outlive the parser.
  Parser(std::string_view pattern, uint32_t flags, const uint8_t* translate)
      : _p(pattern), _flags(flags), _tr(translate) {}

  // Good for one call per Parser, as the frames and counters are not reset. The bottom frame
  // stands for the top level, so a second frame left at the end is an unclosed group.
  int32_t parse(Tree& tree, bool* usesRegisters) {
    _tree = &tree;
    _frames.push_back(Frame{-1});
    while (_pos < _p.size()) step();
    if (_frames.size() > 1) throw CompileError{kRegexBadParenthesis};
    *usesRegisters = _usesRegisters;
    return finish(_frames.back());
  }

 private:
  // One open group or the top level. items collects the branch being read and branches the
  // finished ones; pending counts this frame's alternations, so that closeGroup() can take them
  // off _pending.
  struct Frame {
    explicit Frame(int reg) : register_(reg) {}
    int register_;  // -1 the top level, 0 a group beyond the ninth, 1..9
    std::vector<int32_t> branches;
    std::vector<int32_t> items;
    int pending = 0;
  };

  bool has(uint32_t f) const { return (_flags & f) != 0; }
  uint8_t at(size_t i) const { return static_cast<uint8_t>(_p[i]); }
  bool lookingAt(std::string_view s) const { return _p.substr(_pos, s.size()) == s; }
  Frame& top() { return _frames.back(); }

  void literal(uint8_t byte) { top().items.push_back(_tree->simple(RegexOp::Exact, byte)); }

  void step() {
    // _pos moves on first, so in the helpers it points just after the operator. A case that breaks
    // has no special meaning under the current flags and ends as a literal.
    uint8_t c = at(_pos++);
    switch (c) {
      case '\\':
        escape();
        return;
      case '(':
        if (has(kNoBackslashParens)) return openGroup();
        break;
      case ')':
        if (has(kNoBackslashParens)) return closeGroup();
        break;
      case '|':
        if (has(kNoBackslashVbar)) return alternation();
        break;
      case '\n':
        if (has(kNewlineOr)) return alternation();
        break;
      case '*':
        return repetition(c, true, true);
      case '+':
        if (!has(kBackslashPlusQm)) return repetition(c, false, true);
        break;
      case '?':
        if (!has(kBackslashPlusQm)) return repetition(c, true, false);
        break;
      case '^':
        if (lineStartHere()) {
          top().items.push_back(_tree->simple(RegexOp::LineStart));
          return;
        }
        break;
      case '$':
        if (lineEndHere()) {
          top().items.push_back(_tree->simple(RegexOp::LineEnd));
          return;
        }
        break;
      case '.':
        top().items.push_back(_tree->simple(RegexOp::AnyByte));
        return;
      case '[':
        return set();
      default:
        break;
    }
    // The operand is stored translated: under the folding table, A in the pattern becomes Exact
    // 'a'.
    literal(_tr[c]);
  }

  void escape() {
    if (_pos >= _p.size()) throw CompileError{kRegexPrematureEnd};
    uint8_t c = at(_pos++);
    switch (c) {
      case '(':
        // Each of these operators has one spelling at a time. With kNoBackslashParens, ( opens a
        // group and \( is a plain parenthesis; without it the roles are swapped.
        if (!has(kNoBackslashParens)) return openGroup();
        break;
      case ')':
        if (!has(kNoBackslashParens)) return closeGroup();
        break;
      case '|':
        if (!has(kNoBackslashVbar)) return alternation();
        break;
      case '+':
        if (has(kBackslashPlusQm)) return repetition(c, false, true);
        break;
      case '?':
        if (has(kBackslashPlusQm)) return repetition(c, true, false);
        break;
      case '0':
        throw CompileError{kRegexBadRegisterNumber};
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        _usesRegisters = true;
        top().items.push_back(_tree->simple(RegexOp::BackRef, static_cast<uint8_t>(c - '0')));
        return;
      case 'c':
        if (has(kControlHexEscapes)) {
          if (_pos >= _p.size()) throw CompileError{kRegexPrematureEnd};
          // Keeps the low five bits: \ca gives 0x61 & 0x1f, which is 1.
          return literal(at(_pos++) & 0x1f);
        }
        break;
      case 'x':
        if (has(kControlHexEscapes)) return hexEscape();
        break;
      default:
        break;
    }
    if (!has(kNoWordOperators)) {
      // End marks "no operator found", since no escape produces it.
      RegexOp op = RegexOp::End;
      switch (c) {
        case 'w': op = RegexOp::WordByte; break;
        case 'W': op = RegexOp::NotWordByte; break;
        case '<': op = RegexOp::WordStart; break;
        case '>': op = RegexOp::WordEnd; break;
        case 'b': op = RegexOp::WordBoundary; break;
        case 'B': op = RegexOp::NotWordBoundary; break;
        case '`': op = RegexOp::TextStart; break;
        case '\'': op = RegexOp::TextEnd; break;
        default: break;
      }
      if (op != RegexOp::End) {
        top().items.push_back(_tree->simple(op));
        return;
      }
    }
    // Any other escaped byte stands for itself, untranslated.
    literal(c);
  }

  void hexEscape() {
    // Takes at most two digits: \x41 is byte 65, \x4g is byte 4 followed by a literal g, and \x
    // with no digit is a plain x.
    int value = 0, digits = 0;
    while (digits < 2 && _pos < _p.size()) {
      uint8_t h = at(_pos);
      int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (v < 0) break;
      value = value * 16 + v;
      ++digits;
      ++_pos;
    }
    literal(digits ? static_cast<uint8_t>(value) : static_cast<uint8_t>('x'));
  }

  bool lineStartHere() const {
    // _pos is already past the ^, so 1 means the pattern's first byte, and _pos - 2 is the byte
    // before the ^. Under the last rule ^ is an anchor only at the start of a group or branch; in
    // a^b it is a literal.
    if (has(kContextIndepOps)) return true;
    if (has(kTightVbar)) return _pos == 1 || (has(kNewlineOr) && at(_pos - 2) == '\n');
    return _frames.back().items.empty();
  }

  bool lineEndHere() const {
    // _pos is just after the $. Without the special flags, $ is an anchor at the end of the
    // pattern or before a closing parenthesis or bar in its active spelling; in a$b it is a
    // literal.
    if (has(kContextIndepOps) || _pos == _p.size()) return true;
    if (has(kTightVbar)) return has(kNewlineOr) && at(_pos) == '\n';
    bool beforeClose = has(kNoBackslashParens) ? at(_pos) == ')' : lookingAt("\\)");
    bool beforeVbar = has(kNoBackslashVbar) ? at(_pos) == '|' : lookingAt("\\|");
    return beforeClose || beforeVbar;
  }

  // The repetition operator at _pos (after the one just read), if any.
  bool nextRepetition(bool* zero, bool* many) {
    // Every false return leaves _pos alone, so a backslash that starts some other escape is still
    // there for step() to read.
    if (_pos >= _p.size()) return false;
    uint8_t c = at(_pos);
    size_t width = 1;
    if (c == '\\' && has(kBackslashPlusQm) && _pos + 1 < _p.size()) {
      c = at(_pos + 1);
      if (c != '+' && c != '?') return false;
      width = 2;
    } else if (c == '+' || c == '?') {
      if (has(kBackslashPlusQm)) return false;
    } else if (c != '*') {
      return false;
    }
    *zero = c != '+';
    *many = c != '?';
    _pos += width;
    return true;
  }

  void repetition(uint8_t opChar, bool zero, bool many) {
    auto& items = top().items;
    // With nothing to repeat, as in a leading * or in ^*, the operator is an error or a plain
    // character, depending on the syntax.
    if (items.empty() || !_tree->repeatable(items.back())) {
      if (has(kContextIndepOps)) throw CompileError{kRegexBadSpecial};
      literal(opChar);
      return;
    }
    // A run of operators acts as one: a** is a*, a\+\? is a*.
    bool z, m;
    // The flags can only turn on. Where ? and + are bare operators, a?+ starts with zero true and
    // many false, the + turns many on, and the result is a Star.
    while (nextRepetition(&z, &m)) {
      zero = zero || z;
      many = many || m;
    }
    Node n = make(zero && many ? Kind::Star : many ? Kind::Plus : Kind::Optional);
    n.kids.push_back(items.back());
    // The new node takes the place of the last item alone, so ab* repeats just the b.
    items.back() = _tree->add(std::move(n));
  }

  void set() {
    bool negate = false;
    if (_pos < _p.size() && at(_pos) == '^') {
      negate = true;
      ++_pos;
    }
    // Byte b is bit b & 7 of element b >> 3: 'a' (97) is bit 1 of element 12.
    Bitmap bits{};
    auto add = [&](unsigned b) { bits[b >> 3] |= static_cast<uint8_t>(1u << (b & 7)); };
    bool first = true;
    for (;;) {
      if (_pos >= _p.size()) throw CompileError{kRegexPrematureEnd};
      uint8_t c = at(_pos++);
      // A ] right after the opening bracket or the ^ is a member, so []a] holds ] and a.
      if (c == ']' && !first) break;
      first = false;
      // A - just before the closing bracket is an ordinary member, as in [a-]. The ends of a range
      // are translated before it is filled, so under folding [A-C] sets 97 to 99.
      if (_pos + 1 < _p.size() && at(_pos) == '-' && at(_pos + 1) != ']') {
        unsigned lo = _tr[c], hi = _tr[at(_pos + 1)];
        _pos += 2;
        for (unsigned b = lo; b <= hi; ++b) add(b);
      } else {
        add(_tr[c]);
      }
    }
    // All 256 bits are flipped, so a negated set also matches a newline unless the pattern lists
    // it.
    if (negate)
      for (auto& b : bits) b = static_cast<uint8_t>(~b);
    _tree->sets.push_back(bits);
    Node n = make(Kind::Set);
    n.set = static_cast<int32_t>(_tree->sets.size() - 1);
    top().items.push_back(_tree->add(std::move(n)));
  }

  void openGroup() {
    // Nesting depth is limited, not the total number of groups: the top-level frame is subtracted
    // and closed groups no longer count.
    if (static_cast<int>(_frames.size()) - 1 >= TQRegexCompiler::kMaxOpenGroups) throw CompileError{kRegexTooComplex};
    ++_groupCount;
    // Registers go out in order of opening parentheses, starting at 1. Groups past the last
    // register still group, but with register 0 the emitter writes no GroupStart or GroupEnd for
    // them.
    int reg = _groupCount < kRegexRegisterCount ? _groupCount : 0;
    if (reg) _usesRegisters = true;
    _frames.push_back(Frame{reg});
  }

  void closeGroup() {
    if (_frames.size() == 1) throw CompileError{kRegexBadParenthesis};
    Frame frame = std::move(_frames.back());
    _frames.pop_back();
    // Alternations of a closed group stop counting towards the limit, which covers the open groups
    // and the top level.
    _pending -= frame.pending;
    int32_t body = finish(frame);
    Node n = make(Kind::Group);
    n.arg = static_cast<uint8_t>(frame.register_);
    n.kids.push_back(body);
    top().items.push_back(_tree->add(std::move(n)));
  }

  void alternation() {
    Frame& f = top();
    if (++_pending > TQRegexCompiler::kMaxPendingJumps) throw CompileError{kRegexTooComplex};
    ++f.pending;
    f.branches.push_back(_tree->seq(std::move(f.items)));
    // A moved-from vector has unspecified contents, so it is cleared before the next branch is
    // collected.
    f.items.clear();
  }

  int32_t finish(Frame& f) {
    // The last branch has no bar after it and is closed here. It may be empty: a group ending in a
    // bar gets an empty Seq, which matches without consuming.
    int32_t last = _tree->seq(std::move(f.items));
    if (f.branches.empty()) return last;
    f.branches.push_back(last);
    Node n = make(Kind::Alt);
    n.kids = std::move(f.branches);
    return _tree->add(std::move(n));
  }

  std::string_view _p;
  uint32_t _flags;
  const uint8_t* _tr;
  Tree* _tree = nullptr;
  size_t _pos = 0;
  std::vector<Frame> _frames;
  int _groupCount = 0;
  int _pending = 0;
  bool _usesRegisters = false;
};

// ---- The code generator -------------------------------------------------

struct Loop {
  int64_t entry;  // the entering jump of a one-or-more loop, or -1
  size_t loopEnd;
  size_t bodyStart;
  size_t exit;
};

// Writes instructions in one forward walk. Jumps to code not yet written get a zero offset, and
// patch() fills it in once the target is known.
class Emitter {
 public:
  explicit Emitter(const Tree& tree) : _t(tree) { _code.reserve(256); }

  std::vector<uint8_t>& code() { return _code; }
  std::vector<Loop>& loops() { return _loops; }
  uint16_t loopSlots() const { return _slots; }

  void emit(int32_t id) {
    const Node& n = _t.nodes[static_cast<size_t>(id)];
    switch (n.kind) {
      case Kind::Seq:
        for (int32_t k : n.kids) emit(k);
        return;
      case Kind::Alt: {
        std::vector<size_t> ends;
        // Each branch but the last is guarded by a failure point leading to the next one and ends
        // with a jump past them all. For a or b: FailurePoint at 0, a at 5, Jump at 7, b at 12,
        // end at 14; the offsets are 7 and 2.
        for (size_t i = 0; i + 1 < n.kids.size(); ++i) {
          size_t fp = jumpOp(RegexOp::FailurePoint);
          emit(n.kids[i]);
          ends.push_back(jumpOp(RegexOp::Jump));
          patch(fp, here());
        }
        emit(n.kids.back());
        for (size_t j : ends) patch(j, here());
        return;
      }
      case Kind::Group:
        if (n.arg) op(RegexOp::GroupStart, n.arg);
        emit(n.kids[0]);
        if (n.arg) op(RegexOp::GroupEnd, n.arg);
        return;
      case Kind::Star:
      case Kind::Plus: {
        bool plus = n.kind == Kind::Plus;
        bool empty = _t.nullable(n.kids[0]);
        // Star is a failure point to the exit, the body, then a jump back to the failure point.
        // Plus first jumps over the failure point, so the first pass cannot be skipped. For a+:
        // Jump at 0, FailurePoint at 5, body at 10, LoopJump at 12, exit at 17.
        int64_t entry = plus ? static_cast<int64_t>(jumpOp(RegexOp::Jump)) : -1;
        size_t top = here();
        size_t fp = jumpOp(RegexOp::FailurePoint);
        size_t body = here();
        uint16_t slot = 0;
        // A body that can match nothing, such as that of (a*)*, gets a slot number of its own,
        // shared by its Mark and CheckLoop.
        if (empty) {
          if (_slots == std::numeric_limits<uint16_t>::max()) throw CompileError{kRegexTooComplex};
          slot = _slots++;
          op(RegexOp::Mark);
          put16(slot);
        }
        size_t inner = here();
        emit(n.kids[0]);
        size_t loopEnd = here();
        if (empty) {
          op(RegexOp::CheckLoop);
          put16(slot);
          put32(0);
          // The slot's two bytes stand between the opcode and the offset, hence the skip of 2.
          patch(loopEnd, top, 2);
        } else {
          jumpOp(RegexOp::LoopJump);
          patch(loopEnd, top);
        }
        patch(fp, here());
        if (plus) patch(static_cast<size_t>(entry), body);
        // Loops with an empty-pass check are left out, so finalizeLoops never rewrites them. The
        // exit is the next instruction's place, which finishProgram() fills at the latest.
        if (!empty) _loops.push_back(Loop{entry, loopEnd, inner, here()});
        return;
      }
      case Kind::Optional: {
        size_t fp = jumpOp(RegexOp::FailurePoint);
        emit(n.kids[0]);
        patch(fp, here());
        return;
      }
      case Kind::Set: {
        op(RegexOp::Set);
        const Bitmap& b = _t.sets[static_cast<size_t>(n.set)];
        _code.insert(_code.end(), b.begin(), b.end());
        return;
      }
      case Kind::Simple:
        switch (n.op) {
          case RegexOp::Exact:
          case RegexOp::BackRef:
            op(n.op, n.arg);
            return;
          default:
            op(n.op);
            return;
        }
    }
  }

  void finishProgram() { op(RegexOp::End); }

 private:
  size_t here() const { return _code.size(); }
  void op(RegexOp o) { _code.push_back(static_cast<uint8_t>(o)); }
  void op(RegexOp o, uint8_t arg) {
    op(o);
    _code.push_back(arg);
  }
  void put16(uint16_t v) {
    _code.push_back(static_cast<uint8_t>(v));
    _code.push_back(static_cast<uint8_t>(v >> 8));
  }
  void put32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) _code.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  size_t jumpOp(RegexOp o) {
    size_t at = here();
    op(o);
    put32(0);
    return at;
  }
  // Points the offset of the jump instruction at `at` (operand at at+1+skip)
  // at `target`.
  void patch(size_t at, size_t target, size_t skip = 0) {
    // Offsets count from the end of the operand. For a*, the LoopJump at 7 ends at 12, so reaching
    // 0 takes -12. Every reader of the code must use the same base.
    size_t end = at + 1 + skip + 4;
    int64_t off = static_cast<int64_t>(target) - static_cast<int64_t>(end);
    if (off > std::numeric_limits<int32_t>::max() || off < std::numeric_limits<int32_t>::min())
      throw CompileError{kRegexTooComplex};
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(off));
    for (int i = 0; i < 4; ++i) _code[at + 1 + skip + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
  }

  const Tree& _t;
  std::vector<uint8_t> _code;
  std::vector<Loop> _loops;
  uint16_t _slots = 0;
};

// ---- Program analysis ---------------------------------------------------

int32_t offsetAt(const uint8_t* p) {
  // The low byte comes first, as put32 and writeOffset store it; unsigned arithmetic keeps the
  // shift into the top bit well defined.
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

void addBytes(std::array<uint8_t, 256>& set, const uint8_t* code, size_t at) {
  RegexOp o = static_cast<RegexOp>(code[at]);
  switch (o) {
    case RegexOp::Exact:
      set[code[at + 1]] = 1;
      return;
    case RegexOp::Set:
      for (unsigned b = 0; b < 256; ++b)
        if (code[at + 1 + (b >> 3)] & (1u << (b & 7))) set[b] = 1;
      return;
    // AnyByte leaves out the newline, which lets finalizeLoops treat .* before a line end as a
    // loop that cannot stop early.
    case RegexOp::AnyByte:
      for (unsigned b = 0; b < 256; ++b)
        if (b != '\n') set[b] = 1;
      return;
    case RegexOp::WordByte:
    case RegexOp::NotWordByte:
      for (unsigned b = 0; b < 256; ++b)
        if (isWordByte(b) == (o == RegexOp::WordByte)) set[b] = 1;
      return;
    default:
      return;
  }
}

// The (translated) bytes that a match continuing at `start` can consume
// first, and whether it can reach the end without consuming any. With
// `beforeByte`, the text is known to go on after `start`: an end-of-text
// test fails there and an end-of-line test needs a newline next.
void firstBytes(const std::vector<uint8_t>& code, size_t start, std::array<uint8_t, 256>& set, bool* canBeNull,
                bool beforeByte = false) {
  // Follows all paths with a work list instead of recursion. Marking visited offsets ends the walk
  // on loops, which jump backwards.
  std::vector<bool> seen(code.size() + 1, false);
  std::vector<size_t> work{start};
  const uint8_t* c = code.data();
  while (!work.empty()) {
    size_t at = work.back();
    work.pop_back();
    if (at >= code.size() || seen[at]) continue;
    seen[at] = true;
    RegexOp o = static_cast<RegexOp>(c[at]);
    size_t next = at + TQRegexCompiler::instructionSize(c, at);
    switch (o) {
      case RegexOp::End:
        *canBeNull = true;
        break;
      case RegexOp::Exact:
      case RegexOp::Set:
      case RegexOp::AnyByte:
      case RegexOp::WordByte:
      case RegexOp::NotWordByte:
        addBytes(set, c, at);
        break;
      case RegexOp::BackRef:
        // The group's text is unknown at compile time and may be empty, so every byte and the
        // empty match are allowed; following the path further could add nothing.
        set.fill(1);
        *canBeNull = true;
        break;
      case RegexOp::LineEnd:
        if (beforeByte)
          set['\n'] = 1;
        else
          work.push_back(next);
        break;
      case RegexOp::TextEnd:
        if (!beforeByte) work.push_back(next);
        break;
      case RegexOp::Jump:
      case RegexOp::LoopJump:
      case RegexOp::DummyFailurePoint:
        work.push_back(static_cast<size_t>(static_cast<int64_t>(next) + offsetAt(c + at + 1)));
        break;
      // Both outcomes are followed: going on, and resuming at the saved place.
      case RegexOp::FailurePoint:
      case RegexOp::UpdateFailurePoint:
        work.push_back(next);
        work.push_back(static_cast<size_t>(static_cast<int64_t>(next) + offsetAt(c + at + 1)));
        break;
      case RegexOp::CheckLoop:
        work.push_back(next);
        work.push_back(static_cast<size_t>(static_cast<int64_t>(next) + offsetAt(c + at + 3)));
        break;
      // Assertions are assumed to hold, so the set may contain bytes that cannot really start a
      // match, but leaves out none that can.
      default:  // zero-width: line and word assertions, groups, marks
        work.push_back(next);
        break;
    }
  }
}

// Does the match end right at `at`, passing only group ends and jumps?
bool endsAt(const std::vector<uint8_t>& code, size_t at) {
  // The step limit makes the walk end even if jumps were to form a cycle; the answer is then
  // false, which merely forgoes the rewrite.
  for (size_t steps = 0; steps < code.size() && at < code.size(); ++steps) {
    RegexOp o = static_cast<RegexOp>(code[at]);
    if (o == RegexOp::End) return true;
    if (o == RegexOp::GroupEnd) {
      at += 2;
    } else if (o == RegexOp::Jump) {
      at = static_cast<size_t>(static_cast<int64_t>(at + 5) + offsetAt(&code[at + 1]));
    } else {
      return false;
    }
  }
  return false;
}

bool singleByteMatcher(RegexOp o) {
  return o == RegexOp::Exact || o == RegexOp::Set || o == RegexOp::AnyByte || o == RegexOp::WordByte ||
         o == RegexOp::NotWordByte;
}

void writeOffset(std::vector<uint8_t>& code, size_t operand, int64_t off) {
  uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(off));
  for (int i = 0; i < 4; ++i) code[operand + static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
}

// A loop over one byte from set B keeps only its latest failure point when
// no earlier exit could lead anywhere: either the match ends right after
// the loop, or what follows must consume a byte first (or test for a line
// end) and no byte of B can be that byte. An earlier exit always faces a
// byte of B: the one the loop went on to consume.
void finalizeLoops(std::vector<uint8_t>& code, const std::vector<Loop>& loops) {
  for (const Loop& l : loops) {
    RegexOp body = static_cast<RegexOp>(code[l.bodyStart]);
    // The body must be exactly one instruction long. (a)* fails this because its body starts with
    // GroupStart, and so do longer bodies.
    if (!singleByteMatcher(body) || l.bodyStart + TQRegexCompiler::instructionSize(code.data(), l.bodyStart) != l.loopEnd)
      continue;
    bool finalize = endsAt(code, l.exit);
    // In a*b the loop takes a and the rest needs b, so no earlier exit can succeed and the loop is
    // rewritten. In a*ab both sets hold a, giving back a byte may be needed, and the loop stays as
    // it was.
    if (!finalize) {
      std::array<uint8_t, 256> mine{}, follow{};
      bool null = false;
      addBytes(mine, code.data(), l.bodyStart);
      firstBytes(code, l.exit, follow, &null, true);
      finalize = !null;
      for (unsigned b = 0; b < 256 && finalize; ++b)
        if (mine[b] && follow[b]) finalize = false;
    }
    if (!finalize) continue;
    // The new opcode has the same five-byte size, so no other offset shifts. It jumps to the body
    // instead of the failure point before it: for a*, from 12 back to 5, an offset of -7.
    code[l.loopEnd] = static_cast<uint8_t>(RegexOp::UpdateFailurePoint);
    writeOffset(code, l.loopEnd + 1, static_cast<int64_t>(l.bodyStart) - static_cast<int64_t>(l.loopEnd + 5));
    // The entry jump of a one-or-more loop keeps its target and changes only its opcode, so that a
    // failure point exists for the first UpdateFailurePoint to update.
    if (l.entry >= 0) code[static_cast<size_t>(l.entry)] = static_cast<uint8_t>(RegexOp::DummyFailurePoint);
  }
}

}  // namespace

const uint8_t* TQRegexCompiler::identityTable() { return tables().identity; }
const uint8_t* TQRegexCompiler::caseFoldingTable() { return tables().folding; }

size_t TQRegexCompiler::instructionSize(const uint8_t* buffer, size_t at) {
  // These sizes must match what Emitter writes, opcode included: Set is 1 + 32 bytes, CheckLoop 1
  // + 2 + 4. A wrong size would send the analysis into the middle of an operand.
  switch (static_cast<RegexOp>(buffer[at])) {
    case RegexOp::Set:
      return 33;
    case RegexOp::Exact:
    case RegexOp::GroupStart:
    case RegexOp::GroupEnd:
    case RegexOp::BackRef:
      return 2;
    case RegexOp::Jump:
    case RegexOp::LoopJump:
    case RegexOp::FailurePoint:
    case RegexOp::UpdateFailurePoint:
    case RegexOp::DummyFailurePoint:
      return 5;
    case RegexOp::Mark:
      return 3;
    case RegexOp::CheckLoop:
      return 7;
    default:
      return 1;
  }
}

bool TQRegexCompiler::compile(std::string_view pattern, uint32_t syntaxFlags, const uint8_t* translate,
                              TQCompiledPattern* out, std::string* error) {
  if (!translate) translate = identityTable();
  try {
    Tree tree;
    bool usesRegisters = false;
    Parser parser(pattern, syntaxFlags, translate);
    int32_t root = parser.parse(tree, &usesRegisters);
    Emitter emitter(tree);
    emitter.emit(root);
    emitter.finishProgram();
    std::vector<uint8_t>& code = emitter.code();
    // Keeps the length, and so every offset, well within the int32_t fields.
    if (code.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) throw CompileError{kRegexTooComplex};
    finalizeLoops(code, emitter.loops());

    // Filled locally and moved out last, so *out is untouched when anything fails.
    TQCompiledPattern p;
    p.translate = translate;
    p.uses_registers = usesRegisters ? 1 : 0;
    p.loopSlots = emitter.loopSlots();
    // There is at least one instruction, since even an empty pattern ends with End. Only the very
    // first one is looked at: ^a gives anchor 1, but ^ inside a group with a register, or in one
    // of several branches, gives 0.
    RegexOp first = static_cast<RegexOp>(code[0]);
    p.anchor = first == RegexOp::LineStart ? 1 : first == RegexOp::TextStart ? 2 : 0;
    bool null = false;
    firstBytes(code, 0, p.fastmap, &null);
    p.can_be_null = null ? 1 : 0;
    p.fastmap_accurate = true;
    // The buffer is moved only after firstBytes has read the code, and the two sizes are then
    // taken from its new home.
    p.buffer = std::move(code);
    p.used = static_cast<int32_t>(p.buffer.size());
    p.allocated = static_cast<int32_t>(p.buffer.capacity());
    *out = std::move(p);
    return true;
  } catch (const CompileError& e) {
    // The message is copied while the exception is alive. A null error pointer just drops it, here
    // and for the allocation failures below.
    if (error) *error = e.message;
  } catch (const std::bad_alloc&) {
    if (error) *error = kRegexOutOfMemory;
  } catch (const std::length_error&) {
    if (error) *error = kRegexOutOfMemory;
  }
  return false;
}

namespace {
std::atomic<int32_t>& processSyntaxCode() {
  // Starts at code 2, which flagsForSyntax() maps to 20. The atomic lets one thread set the code
  // while others read it.
  static std::atomic<int32_t> code{2};
  return code;
}
}  // namespace

void TQRegexCompiler::setSyntaxCode(int32_t code) { processSyntaxCode().store(code); }

int32_t TQRegexCompiler::syntaxCode() { return processSyntaxCode().load(); }

uint32_t TQRegexCompiler::flagsForSyntax(int32_t code) {
  // Codes 0 to 2 are shorthands for fixed flag sets; any other value is taken as the flag bits
  // themselves, so 7 gives 7, and the raw flag values 0, 1 and 2 cannot be asked for this way.
  switch (code) {
    case 0:
      return 35;
    case 1:
      return 51;
    case 2:
      return 20;
    default:
      return static_cast<uint32_t>(code);
  }
}

}  // namespace tq
