/*
 * Holds an operation together with the two names that the queue passes on for the log when it
 * performs the task.
 */
#include "foundation/TQWorkQueueTask.h"

namespace tq {

std::shared_ptr<TQWorkQueueTask> TQWorkQueueTask::taskWithSelectorTarget(std::string selector, std::string target,
                                                                         Operation operation) {
  return std::make_shared<TQWorkQueueTask>(std::move(selector), std::move(target), std::move(operation));
}

TQWorkQueueTask::TQWorkQueueTask(std::string selector, std::string target, Operation operation)
    : _selector(std::move(selector)), _target(std::move(target)), _operation(std::move(operation)) {}

// An empty operation is skipped, since calling an empty std::function would throw
// std::bad_function_call.
void TQWorkQueueTask::performTask() const {
  if (_operation) _operation();
}

}  // namespace tq
