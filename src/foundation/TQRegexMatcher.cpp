/*
 * Interprets a compiled pattern's bytecode against a byte buffer, trying one start position after
 * another until one matches. The search builds a single Matcher and reuses it for each position it
 * tries, so the search-wide step budget drains across attempts while slots, failure stack and undo
 * log are reset each time. Inside a run, instructions advance the program and text positions. A
 * mismatch pops the newest pending alternative and rolls the slots back to what they held when it
 * was pushed. Registers are copied out only after a successful run.
 */
#include "foundation/TQRegexMatcher.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace tq {

namespace {

constexpr uint32_t kDummyAddress = 0xffffffffu;

// Atomics, because searches on other threads may load these while they are being replaced.
struct Budgets {
  std::atomic<uint64_t> perPosition{TQRegexMatcher::kStepBudget};
  std::atomic<uint64_t> perSearch{TQRegexMatcher::kSearchStepBudget};
  std::atomic<uint64_t> perSearchByte{TQRegexMatcher::kSearchStepBudgetPerByte};
};

Budgets& budgets() {
  static Budgets b;
  return b;
}

// ASCII only: underscore and bytes from 0x80 up count as non-word, whatever the locale.
bool isWordByte(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Little-endian and signed, so jumps can go backwards: F6 FF FF FF reads as -10.
int32_t offsetAt(const uint8_t* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(u);
}

uint16_t slotAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct FailureEntry {
  uint32_t address;  // where to resume, or kDummyAddress
  size_t position;
  size_t undoHeight;  // entries of the undo log that belong below this one
};

// The failure stack: in place first, then one heap area of the final size.
class FailureStack {
 public:
  // top() and pop() do not check for an empty stack; the caller must.
  bool empty() const { return _size == 0; }
  size_t size() const { return _size; }
  FailureEntry& top() { return _base[_size - 1]; }
  FailureEntry pop() { return _base[--_size]; }
  // Keeps the heap area and its capacity, so later attempts by the same Matcher do not allocate
  // again.
  void clear() { _size = 0; }
  bool push(const FailureEntry& e) {
    if (_size == _capacity) {
      if (_capacity == TQRegexMatcher::kMaxFailureEntries) return false;
      _heap = std::make_unique<FailureEntry[]>(TQRegexMatcher::kMaxFailureEntries);
      for (size_t i = 0; i < _size; ++i) _heap[i] = _inPlace[i];
      _base = _heap.get();
      _capacity = TQRegexMatcher::kMaxFailureEntries;
    }
    _base[_size++] = e;
    return true;
  }

 private:
  FailureEntry _inPlace[TQRegexMatcher::kInPlaceFailureEntries];
  std::unique_ptr<FailureEntry[]> _heap;
  // Points into the object itself until the heap area is taken, so a FailureStack, and the Matcher
  // holding it, must stay where it was constructed.
  FailureEntry* _base = _inPlace;
  size_t _size = 0;
  size_t _capacity = TQRegexMatcher::kInPlaceFailureEntries;
};

struct Undo {
  uint32_t slot;
  int64_t value;
};

// Registers 1..9 are slots 2n (start) and 2n+1 (end); the loop marks follow.
class Matcher {
 public:
  // Budgets are loaded once here, so changing them does not affect a search already under way.
  // With the defaults, a 1000-byte text gets 33554432 + 1024 * 1000 = 34578432 steps in total.
  Matcher(const TQCompiledPattern& p, const uint8_t* text, size_t length)
      : _code(p.buffer.data()), _tr(p.translate), _text(text), _n(length),
        _positionBudget(budgets().perPosition.load()),
        _searchBudget(budgets().perSearch.load() + budgets().perSearchByte.load() * static_cast<uint64_t>(length)),
        _slots(2 * kRegexRegisterCount + p.loopSlots, -1) {}

  // The end of a match starting at `start`, or -1 / -2.
  int64_t matchAt(size_t start) {
    // The smaller budget applies, and only the steps really used are charged to the search. Once
    // the search budget is spent, the next attempt gets 0 steps and returns -2 at once.
    uint64_t allowed = std::min(_positionBudget, _searchBudget);
    _budget = allowed;
    int64_t result = run(start);
    _searchBudget -= allowed - _budget;
    return result;
  }

  int64_t run(size_t start) {
    std::fill(_slots.begin(), _slots.end(), -1);
    _fail.clear();
    _undo.clear();
    const uint8_t* code = _code;
    uint32_t ip = 0;
    size_t d = start;
    for (;;) {
      // Checked before every instruction; running out of steps gives the same result as a full
      // failure stack.
      if (_budget == 0) return kRegexFailureStackExhausted;
      --_budget;
      RegexOp op = static_cast<RegexOp>(code[ip]);
      bool ok = true;
      switch (op) {
        case RegexOp::End:
          _slots[0] = static_cast<int64_t>(start);
          _slots[1] = static_cast<int64_t>(d);
          return static_cast<int64_t>(d);
        case RegexOp::LineStart:
          ok = d == 0 || _text[d - 1] == '\n';
          ip += 1;
          break;
        case RegexOp::LineEnd:
          ok = d == _n || _text[d] == '\n';
          ip += 1;
          break;
        // The opcode is followed by a 32-byte bitmap indexed by the translated byte: 'a' (97)
        // tests bit 1 of bitmap byte 12.
        case RegexOp::Set:
          if (d < _n) {
            uint8_t b = _tr[_text[d]];
            ok = (code[ip + 1 + (b >> 3)] & (1u << (b & 7))) != 0;
            ++d;
          } else {
            ok = false;
          }
          ip += 33;
          break;
        // The program byte is compared as it stands, so it must already be translated. On a
        // mismatch d may step past _n, but it is then reloaded from a popped entry or the run
        // ends.
        case RegexOp::Exact:
          ok = d < _n && _tr[_text[d]] == code[ip + 1];
          ++d;
          ip += 2;
          break;
        case RegexOp::AnyByte:
          ok = d < _n && _text[d] != '\n';
          ++d;
          ip += 1;
          break;
        // Clearing the end makes a back reference to a group that is still open fail, instead of
        // pairing the new start with an earlier iteration's end.
        case RegexOp::GroupStart:
          set(2u * code[ip + 1], static_cast<int64_t>(d));
          set(2u * code[ip + 1] + 1, -1);
          ip += 2;
          break;
        case RegexOp::GroupEnd:
          set(2u * code[ip + 1] + 1, static_cast<int64_t>(d));
          ip += 2;
          break;
        // A group that has not completed fails here, while one that matched empty succeeds with
        // length 0. Both sides are translated, so a case-folding table applies to back references
        // too.
        case RegexOp::BackRef: {
          int64_t s = _slots[2u * code[ip + 1]], e = _slots[2u * code[ip + 1] + 1];
          ip += 2;
          if (s < 0 || e < s) {
            ok = false;
            break;
          }
          size_t len = static_cast<size_t>(e - s);
          // d never exceeds _n at this point, so the subtraction cannot wrap.
          if (len > _n - d) {
            ok = false;
            break;
          }
          for (size_t i = 0; i < len && ok; ++i)
            ok = _tr[_text[static_cast<size_t>(s) + i]] == _tr[_text[d + i]];
          d += len;
          break;
        }
        // Offsets count from the end of the 5-byte instruction: at ip 20, an offset of -15 leads
        // to 20 + 5 - 15 = 10.
        case RegexOp::Jump:
        case RegexOp::LoopJump:
          ip = static_cast<uint32_t>(static_cast<int64_t>(ip + 5) + offsetAt(code + ip + 1));
          break;
        case RegexOp::FailurePoint: {
          uint32_t alt = static_cast<uint32_t>(static_cast<int64_t>(ip + 5) + offsetAt(code + ip + 1));
          if (!_fail.push(FailureEntry{alt, d, _undo.size()})) return kRegexFailureStackExhausted;
          ip += 5;
          break;
        }
        // Pushes an entry that resumes nowhere but that UpdateFailurePoint can overwrite. If it is
        // still a dummy when popped, backtracking passes on to the entry below.
        case RegexOp::DummyFailurePoint:
          if (!_fail.push(FailureEntry{kDummyAddress, d, _undo.size()})) return kRegexFailureStackExhausted;
          ip = static_cast<uint32_t>(static_cast<int64_t>(ip + 5) + offsetAt(code + ip + 1));
          break;
        // Overwriting instead of pushing keeps the stack flat however often the loop runs, and
        // gives up the earlier exits. It needs a non-empty stack, and undoHeight stays as it was
        // at the push.
        case RegexOp::UpdateFailurePoint: {
          // The loop's own failure point is on top: from now on it exits here.
          FailureEntry& t = _fail.top();
          t.address = ip + 5;
          t.position = d;
          ip = static_cast<uint32_t>(static_cast<int64_t>(ip + 5) + offsetAt(code + ip + 1));
          break;
        }
        // Stored through set(), so backtracking into an earlier iteration also brings back that
        // iteration's mark.
        case RegexOp::Mark:
          set(2 * kRegexRegisterCount + slotAt(code + ip + 1), static_cast<int64_t>(d));
          ip += 3;
          break;
        // A 7-byte instruction: opcode, 2-byte slot, 4-byte offset. With a mark of 3, arriving at
        // d = 5 jumps back for another round, while arriving at d = 3 falls through; otherwise an
        // empty body would repeat without progress.
        case RegexOp::CheckLoop: {
          // An iteration that consumed nothing ends the loop.
          int64_t began = _slots[2 * kRegexRegisterCount + slotAt(code + ip + 1)];
          if (began == static_cast<int64_t>(d))
            ip += 7;
          else
            ip = static_cast<uint32_t>(static_cast<int64_t>(ip + 7) + offsetAt(code + ip + 3));
          break;
        }
        case RegexOp::TextStart:
          ok = d == 0;
          ip += 1;
          break;
        case RegexOp::TextEnd:
          ok = d == _n;
          ip += 1;
          break;
        case RegexOp::WordStart:
          ok = d < _n && isWordByte(_text[d]) && (d == 0 || !isWordByte(_text[d - 1]));
          ip += 1;
          break;
        case RegexOp::WordEnd:
          ok = d > 0 && isWordByte(_text[d - 1]) && (d == _n || !isWordByte(_text[d]));
          ip += 1;
          break;
        // Positions outside the text count as non-word, so in an empty text WordBoundary fails and
        // NotWordBoundary holds.
        case RegexOp::WordBoundary:
        case RegexOp::NotWordBoundary: {
          bool before = d > 0 && isWordByte(_text[d - 1]);
          bool after = d < _n && isWordByte(_text[d]);
          ok = (before != after) == (op == RegexOp::WordBoundary);
          ip += 1;
          break;
        }
        case RegexOp::WordByte:
        case RegexOp::NotWordByte:
          ok = d < _n && isWordByte(_text[d]) == (op == RegexOp::WordByte);
          ++d;
          ip += 1;
          break;
        // An unknown opcode counts as a mismatch and backtracks.
        default:
          ok = false;
          break;
      }
      if (ok) continue;
      // Resume the most recent alternative, undoing what was recorded since.
      for (;;) {
        if (_fail.empty()) return kRegexNoMatch;
        FailureEntry e = _fail.pop();
        // Newest first, so a slot written twice ends with its oldest value: if slot 4 went from -1
        // to 3 to 7, it returns to 3 and then to -1.
        while (_undo.size() > e.undoHeight) {
          _slots[_undo.back().slot] = _undo.back().value;
          _undo.pop_back();
        }
        if (e.address == kDummyAddress) continue;
        ip = e.address;
        d = e.position;
        break;
      }
    }
  }

  // Meaningful only after matchAt returned an end. A group without a complete start and end is
  // reported as -1 for both.
  void fill(TQRegexRegisters* r) const {
    for (int i = 0; i < kRegexRegisterCount; ++i) {
      int64_t s = _slots[2u * static_cast<unsigned>(i)], e = _slots[2u * static_cast<unsigned>(i) + 1];
      bool both = s >= 0 && e >= s;
      r->start[static_cast<size_t>(i)] = both ? s : -1;
      r->end[static_cast<size_t>(i)] = both ? e : -1;
    }
  }

 private:
  void set(uint32_t slot, int64_t value) {
    // With no alternative pending there is nothing to roll back to, so the old value need not be
    // logged.
    if (!_fail.empty()) _undo.push_back(Undo{slot, _slots[slot]});
    _slots[slot] = value;
  }

  const uint8_t* _code;
  const uint8_t* _tr;
  const uint8_t* _text;
  size_t _n;
  uint64_t _positionBudget;
  uint64_t _searchBudget;
  uint64_t _budget = 0;
  std::vector<int64_t> _slots;
  FailureStack _fail;
  std::vector<Undo> _undo;
};

}  // namespace

void TQRegexMatcher::setStepBudgets(uint64_t perPosition, uint64_t perSearch, uint64_t perSearchByte) {
  budgets().perPosition.store(perPosition);
  budgets().perSearch.store(perSearch);
  budgets().perSearchByte.store(perSearchByte);
}

int64_t TQRegexMatcher::search(const TQCompiledPattern& pattern, const uint8_t* text, size_t length, size_t start,
                               bool forward, TQRegexRegisters* registers) {
  if (pattern.buffer.empty() || start > length) return kRegexNoMatch;
  static const uint8_t empty[1] = {0};
  if (!text) text = empty;
  const uint8_t* tr = pattern.translate;
  auto matcher = std::make_unique<Matcher>(pattern, text, length);
  // The map can rule out positions only when a match must consume at least one byte; a pattern
  // that can match empty has to be tried everywhere, the end of the text included.
  bool skip = !pattern.can_be_null && pattern.fastmap_accurate && tr;
  const auto& map = pattern.fastmap;

  size_t pos = start;
  for (;;) {
    if (skip) {
      if (forward) {
        while (pos < length && !map[tr[text[pos]]]) ++pos;
        if (pos >= length) return kRegexNoMatch;
      } else {
        while (pos > 0 && (pos == length || !map[tr[text[pos]]])) --pos;
        // pos equals length here only for an empty text; otherwise the loop stopped on a mapped
        // byte or at 0, which still has to be tested.
        if (pos == length || !map[tr[text[pos]]]) return kRegexNoMatch;
      }
    }
    bool tryHere = true;
    if (pattern.anchor == 2)
      tryHere = pos == 0;
    else if (pattern.anchor == 1)
      tryHere = pos == 0 || text[pos - 1] == '\n';
    if (tryHere) {
      int64_t end = matcher->matchAt(pos);
      if (end >= 0) {
        if (registers) matcher->fill(registers);
        return static_cast<int64_t>(pos);
      }
      // Running out of steps or stack ends the whole search, since going on could report a later
      // match as the first.
      if (end == kRegexFailureStackExhausted) return end;
    }
    if (forward) {
      // Anchored at the text start: no later position can match.
      if (pattern.anchor == 2 || pos >= length) return kRegexNoMatch;
      ++pos;
    } else {
      // Position 0 has been tried or ruled out by now; testing before the decrement keeps the
      // unsigned pos from wrapping.
      if (pos == 0) return kRegexNoMatch;
      --pos;
    }
  }
}

}  // namespace tq
