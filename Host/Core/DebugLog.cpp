#include "Core/DebugLog.h"

#include <algorithm>

namespace krosim {

void DebugLog::Write(uint64_t level, const std::string& text, const std::string& image,
                     uint64_t timeNs) {
  lines_.push_back(DebugLine{level, text, image, timeNs});
  // Observers may add or remove observers: iterate over a copy.
  auto observers = observers_;
  for (auto& [id, observer] : observers) observer(lines_.back());
}

std::string DebugLog::Text() const {
  std::string all;
  for (const auto& line : lines_) all += line.text;
  return all;
}

bool DebugLog::Contains(const std::string& needle) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const DebugLine& l) { return l.text.find(needle) != std::string::npos; });
}

int DebugLog::AddObserver(Observer observer) {
  int id = nextObserverId_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

void DebugLog::RemoveObserver(int id) {
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [&](const auto& p) { return p.first == id; }),
                   observers_.end());
}

}  // namespace krosim
