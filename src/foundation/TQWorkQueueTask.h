// One task of the work queue: an operation (which holds its target and
// arguments) with the operation's name and the target's description for the
// log. Tasks are shared; the queue keeps each until it has been performed.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tq {

class TQWorkQueueTask {
 public:
  using Operation = std::function<void()>;

  // taskWithSelector:target:withObject:withObject: — the arguments are
  // whatever the operation captured.
  static std::shared_ptr<TQWorkQueueTask> taskWithSelectorTarget(std::string selector, std::string target,
                                                                 Operation operation);
  TQWorkQueueTask(std::string selector, std::string target, Operation operation);

  void performTask() const;
  const std::string& selector() const { return _selector; }
  const std::string& target() const { return _target; }

 private:
  std::string _selector;
  std::string _target;
  Operation _operation;
};

}  // namespace tq
