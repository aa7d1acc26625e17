// The application's services for its windows: an interface only; its
// destructor is defined here so that the class has one home.
#include "ui/WindowServices.h"

namespace mirabox::ui {

WindowServices::~WindowServices() = default;

}  // namespace mirabox::ui
