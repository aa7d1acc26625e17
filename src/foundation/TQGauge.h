// A progress gauge shared between the workers that make progress and the
// main thread that shows it: a maximum and a current value (never above the
// maximum when set through setCurrentValue). Each change is announced as
// "TQGaugeUpdated" (and a current value also as "TQSynchronizeGauge") with
// the gauge as sender, delivered on the main thread; observers read the
// values there without a lock, the values being atomic. The shared gauge
// lives for the life of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tq {

inline constexpr const char* kGaugeUpdatedNotification = "TQGaugeUpdated";
inline constexpr const char* kSynchronizeGaugeNotification = "TQSynchronizeGauge";

class TQGauge {
 public:
  // The shared gauge: maximum 1000, current 0.
  static TQGauge& sharedGauge();

  explicit TQGauge(uint32_t maximum = 1000, uint32_t current = 0);
  TQGauge(const TQGauge&) = delete;
  TQGauge& operator=(const TQGauge&) = delete;

  void setMaximumValue(uint32_t maximum);
  // Limited to the maximum.
  void setCurrentValue(uint32_t current);
  uint32_t maximumValue() const { return _maximum.load(std::memory_order_relaxed); }
  uint32_t currentValue() const { return _current.load(std::memory_order_relaxed); }
  // Both post "TQSynchronizeGauge".
  void synchronize();
  void ping();
  // Set the current value from a number (negative and NaN give 0).
  void takeIntValueFrom(long long value);
  void takeFloatValueFrom(float value);
  void takeDoubleValueFrom(double value);

 private:
  void post(const char* name);

  std::recursive_mutex _lock;  // one set operation and its notifications at a time
  std::atomic<uint32_t> _maximum;
  std::atomic<uint32_t> _current;
};

}  // namespace tq
