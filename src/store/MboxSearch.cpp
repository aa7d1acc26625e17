// MboxSearch: the long literal scan, the per-message regular-expression
// and field checks.
#include "store/MboxSearch.h"

#include <algorithm>

#include "store/HeaderSummary.h"
#include "store/TableOfContents.h"

namespace mirabox {

namespace {

using Field = MessageQuery::Field;

// Bytes searched between two looks at the progress (and the cancel).
constexpr size_t kWindow = 8u << 20;

// A table text is whole when it is shorter than its limit by more than one
// UTF-8 character could take, and holds no encoded word (tables written
// before they held decoded text kept the stored value).
bool wholeText(std::string_view text, size_t limit) {
  return text.size() + 4 <= limit && text.find("=?") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> MboxSearch::decodedField(std::string_view header, std::string_view key) {
  auto value = HeaderSummary::fieldValue(header, key);
  if (!value) return std::nullopt;
  return HeaderSummary::recordText(*value, static_cast<size_t>(-1));
}

bool MboxSearch::fieldsMatch(std::string_view header, const MessageQuery& query) {
  auto field = [&](const char* key) {
    auto value = decodedField(header, key);
    return value && query.matches(*value);
  };
  switch (query.field()) {
    case Field::From:
      return field("From:");
    case Field::Subject:
      return field("Subject:");
    case Field::To:
      return field("To:") || field("Cc:");
    case Field::Any:
      return field("From:") || field("To:") || field("Cc:") || field("Subject:");
    case Field::Body:
      return false;
  }
  return false;
}

IndexList MboxSearch::search(const Input& in, const MessageQuery& query, const SearchProgress& progress,
                             bool* cancelled) {
  if (cancelled) *cancelled = false;
  IndexList found;
  const auto& starts = *in.starts;
  const auto& bodies = *in.bodies;
  const size_t n = bodies.size();
  if (n == 0 || starts.size() != n + 1 || starts.back() > in.file.size()) return found;
  const uint64_t first = starts[0], total = starts[n] - first;
  auto header = [&](size_t k) { return in.file.substr(starts[k], bodies[k] - starts[k]); };
  auto body = [&](size_t k) {
    std::string_view range = in.file.substr(bodies[k], starts[k + 1] - bodies[k]);
    if (in.bodyLength) range = range.substr(0, in.bodyLength(range));
    return range;
  };
  auto stop = [&](uint64_t at) {
    if (progress && !progress(at - first, total)) {
      if (cancelled) *cancelled = true;
      return true;
    }
    return false;
  };
  // Headers with an encoded word: only there does a decoded field differ
  // from the stored line in more than its folding.
  auto encoded = [&](size_t k) { return header(k).find("=?") != std::string_view::npos; };

  if (query.field() == Field::Body || query.field() == Field::Any) {
    const bool any = query.field() == Field::Any;
    std::vector<bool> hit(n, false);
    // The messages found before the one at which the search stopped.
    auto collect = [&](const std::vector<bool>& hits, size_t before) {
      for (size_t i = 0; i < before && i < n; ++i)
        if (hits[i]) found.push_back(i);
      return found;
    };
    if (!query.isRegularExpression()) {
      // One long search; each hit placed in its message.
      const size_t m = query.text().size();
      size_t k = 0;
      uint64_t pos = any ? starts[0] : bodies[0];
      const uint64_t end = starts[n];
      uint64_t lastLook = pos;
      while (pos < end && k < n) {
        if (pos - lastLook >= kWindow) {
          lastLook = pos;
          if (stop(pos)) return collect(hit, k);
        }
        uint64_t windowEnd = std::min<uint64_t>(end, pos + kWindow);
        std::string_view window = in.file.substr(0, std::min<uint64_t>(end, windowEnd + m - 1));
        size_t at = query.find(window, pos);
        if (at == MessageQuery::kNotFound || at >= windowEnd) {
          pos = lastLook = windowEnd;
          if (stop(pos)) return collect(hit, k);
          continue;
        }
        while (k < n && starts[k + 1] <= at) ++k;
        if (k >= n) break;
        uint64_t from = any ? starts[k] : bodies[k];
        if (at < from) {
          pos = from;
          continue;
        }
        uint64_t limit = bodies[k] + body(k).size();
        if (at + m <= limit) {
          hit[k] = true;
          ++k;
          if (k < n)
            pos = any ? starts[k] : bodies[k];
          else
            pos = end;
        } else {
          pos = at + 1;
        }
      }
    } else {
      uint64_t lastLook = first;
      for (size_t k = 0; k < n; ++k) {
        if ((any && query.matches(header(k))) || query.matches(body(k))) hit[k] = true;
        if (starts[k + 1] - lastLook >= kWindow || k + 1 == n) {
          lastLook = starts[k + 1];
          if (stop(lastLook)) return collect(hit, k + 1);
        }
      }
    }
    for (size_t k = 0; k < n; ++k) {
      if (!hit[k] && any && encoded(k) && fieldsMatch(header(k), query)) hit[k] = true;
      if (hit[k]) found.push_back(k);
    }
    stop(starts[n]);
    return found;
  }

  // Field searches: the table's texts where they are whole, else the header.
  const bool useRecords = in.records && (query.field() == Field::Subject || query.field() == Field::From);
  constexpr size_t kBatch = 4096;
  for (size_t batch = 0; batch < n; batch += kBatch) {
    size_t last = std::min(n, batch + kBatch);
    std::vector<signed char> decided(last - batch, -1);  // -1 undecided, 0 no, 1 yes
    if (useRecords)
      in.records(batch, last, [&](size_t index, std::string_view from, std::string_view subject) {
        if (index < batch || index >= last) return;
        bool subjectField = query.field() == Field::Subject;
        std::string_view text = subjectField ? subject : from;
        size_t limit = subjectField ? TableOfContents::kSubjectSize - 1 : TableOfContents::kFromSize - 1;
        // A cut text is a start of the field's: a literal found there is
        // in the field, but only a whole text can tell that it is not.
        if (wholeText(text, limit))
          decided[index - batch] = query.matches(text) ? 1 : 0;
        else if (!query.isRegularExpression() && query.matches(text))
          decided[index - batch] = 1;
      });
    for (size_t k = batch; k < last; ++k) {
      signed char d = decided[k - batch];
      if (d == 1 || (d == -1 && fieldsMatch(header(k), query))) found.push_back(k);
    }
    if (stop(starts[last])) return found;
  }
  return found;
}

}  // namespace mirabox
