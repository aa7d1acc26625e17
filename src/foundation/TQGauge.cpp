/*
 * Holds a progress value and its maximum and turns each change into notifications that carry the
 * gauge. The setters store and post under one lock, so the posts of one change are not mixed with
 * those of another thread's. The integer and floating-point entry points narrow their argument to
 * 32 bits, then go through setCurrentValue, which applies the maximum.
 */
#include "foundation/TQGauge.h"

#include <cmath>

#include "foundation/TQMainThreadNotifications.h"

namespace tq {

TQGauge& TQGauge::sharedGauge() {
  static TQGauge* gauge = new TQGauge(1000, 0);  // lives until the process ends
  return *gauge;
}

TQGauge::TQGauge(uint32_t maximum, uint32_t current) : _maximum(maximum), _current(current) {}

void TQGauge::post(const char* name) {
  TQMainThreadNotifications::postNotificationNameObjectToMainThread(name, this, true);
}

void TQGauge::setMaximumValue(uint32_t maximum) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  _maximum.store(maximum);
  post(kGaugeUpdatedNotification);
}

void TQGauge::setCurrentValue(uint32_t current) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  uint32_t max = _maximum.load();
  _current.store(current > max ? max : current);
  post(kGaugeUpdatedNotification);
  post(kSynchronizeGaugeNotification);
}

void TQGauge::synchronize() {
  std::lock_guard<std::recursive_mutex> g(_lock);
  post(kSynchronizeGaugeNotification);
}

void TQGauge::ping() { synchronize(); }

void TQGauge::takeIntValueFrom(long long value) {
  setCurrentValue(value <= 0 ? 0u : value >= 0xffffffffLL ? 0xffffffffu : static_cast<uint32_t>(value));
}

void TQGauge::takeFloatValueFrom(float value) { takeDoubleValueFrom(value); }

void TQGauge::takeDoubleValueFrom(double value) {
  if (!(value > 0)) return setCurrentValue(0);  // negative or NaN
  // Casting a double outside the range of uint32_t is undefined, so large values are caught first;
  // 12.9 becomes 12.
  if (value >= 4294967295.0) return setCurrentValue(0xffffffffu);
  setCurrentValue(static_cast<uint32_t>(value));
}

}  // namespace tq
