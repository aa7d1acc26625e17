// One column of a mailbox's byte offsets (where each message starts, or
// where each body starts), held either as values in memory or read on
// demand from somewhere else (the mapped table of contents), so that a
// mailbox opens without reading one offset per message. A lazy column
// turns into values in memory on the first change; reading never changes
// it. Reads of a lazy column may raise what its source raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mirabox {

class OffsetColumn {
 public:
  using Source = std::function<uint64_t(size_t)>;

  OffsetColumn() = default;
  OffsetColumn(std::initializer_list<uint64_t> values) : _values(values) {}

  size_t size() const { return _source ? _lazyCount : _values.size(); }
  bool empty() const { return size() == 0; }
  uint64_t operator[](size_t i) const { return _source ? _source(i) : _values[i]; }
  uint64_t back() const { return (*this)[size() - 1]; }

  // count values answered by source(i) from now on.
  void setLazy(size_t count, Source source);
  bool isLazy() const { return static_cast<bool>(_source); }
  // Reads every value into memory (no-op for a column in memory).
  void materialize();

  void clear();
  void assign(size_t count, uint64_t value);
  void reserve(size_t count);
  void push_back(uint64_t value);
  void set(size_t i, uint64_t value);
  void setBack(uint64_t value) { set(size() - 1, value); }
  // Adds delta (modulo 2^64) to every value from index first on.
  void addFrom(size_t first, int64_t delta);
  OffsetColumn& operator=(std::vector<uint64_t>&& values);
  std::vector<uint64_t> toVector() const;

 private:
  std::vector<uint64_t> _values;
  Source _source;
  size_t _lazyCount = 0;
};

}  // namespace mirabox
