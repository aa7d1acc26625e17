// The message list's work on a big mailbox, without a window: opening the
// viewer (counting the list), showing 200 random messages one after the
// other (reading each from the mailbox file and running the display chain;
// the 95th percentile and the worst, in milliseconds) and re-sorting by date
// and back. Prints "open-ms select-p95-ms select-max-ms sort-date-ms
// sort-number-ms peak-rss-kB".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/ApplicationEntry.h"
#include "app/RepositoryViewer.h"
#include "foundation/TQUserDefaults.h"
#include "store/CachedBerkleyMessageRepository.h"

using namespace mirabox;
using Clock = std::chrono::steady_clock;

static double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_viewer MBOX\n");
    return 2;
  }
  mirabox::ApplicationEntry::registerBuiltins();  // the filters the viewer runs, as the programs register them
  // The sorting setting as command-line arguments: this process only.
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  defaults.setArguments({"-MessageSortingMethod", "Number"});
  auto t0 = Clock::now();
  auto repo = CachedBerkleyMessageRepository::repositoryWithPath(argv[1]);
  RepositoryViewer viewer(repo);
  auto t1 = Clock::now();
  std::mt19937 random(20240101);
  std::vector<double> select;
  for (int i = 0; i < 200; ++i) {
    size_t row = std::uniform_int_distribution<size_t>(0, viewer.rowCount() - 1)(random);
    auto a = Clock::now();
    viewer.setSelectedRows({row});
    viewer.messageSelected();
    auto b = Clock::now();
    if (viewer.messageText().textStorage().length() == 0) {
      fprintf(stderr, "bench_viewer: message %zu showed no text\n", row);
      return 1;
    }
    select.push_back(ms(a, b));
  }
  std::sort(select.begin(), select.end());
  auto s0 = Clock::now();
  defaults.setArguments({"-MessageSortingMethod", "Date"});
  viewer.refreshMessageList();
  auto s1 = Clock::now();
  defaults.setArguments({"-MessageSortingMethod", "Number"});
  viewer.refreshMessageList();
  auto s2 = Clock::now();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("%.1f %.2f %.2f %.1f %.1f %ld\n", ms(t0, t1), select[189], select.back(), ms(s0, s1), ms(s1, s2),
         usage.ru_maxrss);
  return 0;
}
