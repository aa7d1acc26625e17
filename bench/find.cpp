// The find operations on a big mailbox (the store benchmark's 180,000
// messages, with its table of contents), in-process, beside no peer (the
// script times "grep -c -F" over the same file):
//   body PATH WORD [-i]   the messages whose body holds WORD (the fast
//                         search over the mapped file); prints "count seconds"
//   subject PATH WORD     the messages whose subject holds WORD, case
//                         ignored, through the table of contents; prints
//                         "count milliseconds"
//   filter PATH TEXT      the message list's quick filter typed one letter
//                         at a time, then erased again; prints "slowest-ms
//                         mean-ms rows-at-the-end-of-typing"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/RepositoryViewer.h"
#include "foundation/TQUserDefaults.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/MessageQuery.h"

using namespace mirabox;
using Clock = std::chrono::steady_clock;

static double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: bench_find body PATH WORD [-i] | subject PATH WORD | filter PATH TEXT\n");
    return 2;
  }
  std::string command = argv[1], word = argv[3];
  tq::TQUserDefaults::standardUserDefaults().setArguments({"-MessageSortingMethod", "Number"});
  auto repo = CachedBerkleyMessageRepository::repositoryWithPath(argv[2]);
  if (command == "body" || command == "subject") {
    bool ignoreCase = command == "subject" || (argc > 4 && strcmp(argv[4], "-i") == 0);
    auto query = MessageQuery::make(command == "body" ? MessageQuery::Field::Body : MessageQuery::Field::Subject,
                                    word, false, ignoreCase);
    auto a = Clock::now();
    size_t count = repo->indicesOfMessagesMatching(*query).size();
    auto b = Clock::now();
    if (command == "body")
      printf("%zu %.3f\n", count, ms(a, b) / 1000);
    else
      printf("%zu %.1f\n", count, ms(a, b));
    return 0;
  }
  if (command == "filter") {
    RepositoryViewer viewer(repo);
    std::vector<double> steps;
    size_t rows = 0;
    for (size_t n = 1; n <= word.size(); ++n) {
      auto a = Clock::now();
      viewer.setFilterText(word.substr(0, n));
      steps.push_back(ms(a, Clock::now()));
    }
    rows = viewer.rowCount();
    for (size_t n = word.size(); n-- > 0;) {
      auto a = Clock::now();
      viewer.setFilterText(word.substr(0, n));
      steps.push_back(ms(a, Clock::now()));
    }
    double sum = 0;
    for (double s : steps) sum += s;
    printf("%.1f %.1f %zu\n", *std::max_element(steps.begin(), steps.end()), sum / steps.size(), rows);
    return 0;
  }
  return 2;
}
