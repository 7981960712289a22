// The debug output of one boot: every DebugPrint / assertion of firmware,
// with its error level and the image that wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krosim {

struct DebugLine {
  uint64_t level = 0;   // DEBUG_* bits of the message
  std::string text;     // as formatted by firmware (may hold several '\n')
  std::string image;    // name of the writing image, "" for the core/host
  uint64_t timeNs = 0;  // virtual time of the write (0 when no clock given)
};

class DebugLog {
 public:
  using Observer = std::function<void(const DebugLine&)>;

  // Appends one message and calls every observer with it.
  void Write(uint64_t level, const std::string& text, const std::string& image,
             uint64_t timeNs = 0);

  // One entry per Write, in order.
  const std::vector<DebugLine>& Lines() const { return lines_; }
  // All text concatenated, as a serial console would show it.
  std::string Text() const;
  // True when some message contains `needle`.
  bool Contains(const std::string& needle) const;

  // Returns an id for RemoveObserver.
  int AddObserver(Observer observer);
  void RemoveObserver(int id);

  void Clear() { lines_.clear(); }

 private:
  std::vector<DebugLine> lines_;
  std::vector<std::pair<int, Observer>> observers_;
  int nextObserverId_ = 1;
};

}  // namespace krosim
