// OffsetColumn: a lazy column is read whole into memory before it changes.
#include "store/OffsetColumn.h"

namespace mirabox {

void OffsetColumn::setLazy(size_t count, Source source) {
  _values.clear();
  // clear() alone keeps the capacity, so this asks the vector to give back the memory that a lazy
  // column has no use for.
  _values.shrink_to_fit();
  _lazyCount = count;
  _source = std::move(source);
}

void OffsetColumn::materialize() {
  if (!_source) return;
  std::vector<uint64_t> values;
  values.reserve(_lazyCount + 1);
  for (size_t i = 0; i < _lazyCount; ++i) values.push_back(_source(i));
  // The values are gathered in a local vector and the source is dropped last, so a source that
  // throws halfway leaves the column lazy and unchanged.
  _values = std::move(values);
  _source = nullptr;
  _lazyCount = 0;
}

void OffsetColumn::clear() {
  _source = nullptr;
  _lazyCount = 0;
  _values.clear();
}

void OffsetColumn::assign(size_t count, uint64_t value) {
  // The source has to go first: while one is set, size() and operator[] answer from it and would
  // hide the new values.
  clear();
  _values.assign(count, value);
}

void OffsetColumn::reserve(size_t count) {
  materialize();
  _values.reserve(count);
}

void OffsetColumn::push_back(uint64_t value) {
  materialize();
  _values.push_back(value);
}

void OffsetColumn::set(size_t i, uint64_t value) {
  materialize();
  _values[i] = value;
}

void OffsetColumn::addFrom(size_t first, int64_t delta) {
  materialize();
  // A negative delta works by wraparound: -5 becomes 2^64 - 5, and adding that to 100 gives 95.
  for (size_t j = first; j < _values.size(); ++j) _values[j] += static_cast<uint64_t>(delta);
}

OffsetColumn& OffsetColumn::operator=(std::vector<uint64_t>&& values) {
  clear();
  _values = std::move(values);
  return *this;
}

std::vector<uint64_t> OffsetColumn::toVector() const {
  if (!_source) return _values;
  std::vector<uint64_t> values;
  values.reserve(_lazyCount);
  for (size_t i = 0; i < _lazyCount; ++i) values.push_back(_source(i));
  return values;
}

}  // namespace mirabox
