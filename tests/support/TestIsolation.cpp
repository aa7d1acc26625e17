/*
 * Fails a test that leaves main-thread work behind, then puts the shared registries back. One
 * listener is appended to GoogleTest; at each test's end it empties the default work queue and the
 * main run loop, reports what was in them, and then runs the foundation's resets followed by the
 * added callbacks, in the order they were added.
 */
#include "support/TestIsolation.h"

#include <algorithm>
#include <vector>

#include "foundation/HeadlessRunLoop.h"
#include "foundation/ModuleRegistry.h"
#include "foundation/RunLoop.h"
#include "foundation/TQResourceLoader.h"
#include "foundation/TQWorkQueue.h"

namespace mirabox::test {

namespace {

// The list is built on first use, so a static initialiser in another source file can add to it
// before main, whatever order the initialisers run in.
std::vector<std::function<void()>>& resets() {
  static std::vector<std::function<void()>> all;
  return all;
}

}  // namespace

void TestIsolation::addReset(std::function<void()> reset) { resets().push_back(std::move(reset)); }

void TestIsolation::install() {
  tq::TQWorkQueue::defaultQueue();
  // Appended after the default printer: listeners hear of a test's end in
  // reverse order, so a failure added here is printed and counted.
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestIsolation);
}

void TestIsolation::OnTestEnd(const ::testing::TestInfo& test) {
  auto tasks = tq::TQWorkQueue::defaultQueue().discardPendingTasks();
  size_t handedIn = 0;
  // Handed-in work can be taken back from a HeadlessRunLoop alone; with another kind of main loop
  // the count stays 0.
  if (auto* headless = dynamic_cast<tq::HeadlessRunLoop*>(&tq::RunLoop::main()))
    handedIn = headless->discardHandedInWork();
  if (!tasks.empty() || handedIn) {
    // Each kind of task once, with its count, in the order first queued.
    std::vector<std::pair<std::string, int>> kinds;
    for (const auto& task : tasks) {
      std::string kind = task->selector() + " " + task->target();
      auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
      if (it == kinds.end())
        kinds.emplace_back(kind, 1);
      else
        ++it->second;
    }
    std::string named;
    for (const auto& [kind, count] : kinds) named += "\n  " + std::to_string(count) + " x " + kind;
    ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                  << " left work queued for the main thread, to run inside a later test: " << tasks.size()
                  << " task(s) on the default work queue and " << handedIn
                  << " handed to the main run loop (run the run loop, or the queue, until they are done)" << named;
  }
  tq::ModuleRegistry::reset();
  tq::TQResourceLoader::deallocResources();
  for (const auto& reset : resets()) reset();
}

}  // namespace mirabox::test
