// The desktop test classes, registered by each test file so that one program
// runs them all.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace mirabox::test {

class UiTestRegistry {
 public:
  using Factory = std::function<std::unique_ptr<QObject>()>;
  static std::vector<Factory>& all() {
    static std::vector<Factory> list;
    return list;
  }
  template <typename T>
  struct Add {
    Add() {
      all().push_back([] { return std::make_unique<T>(); });
    }
  };
};

}  // namespace mirabox::test
