#include "MokManager.h"

#include <algorithm>

namespace velmora::qemu {

namespace {

// The chosen item's colours (the rest of the screen is gray on blue).
constexpr terminal::Attribute kChosen = 0x07;

} // namespace

MokEnrollment::Step MokEnrollment::step(std::size_t index) const {
  // The file list has the volume list's title: the file itself says it is up.
  const Step steps[] = {
      {"Verification failed", ""},
      {"Press any key to perform MOK management", ""},
      {"Perform MOK management", "Enroll key from disk"},
      {"Select Key", plan_.volume},
      {plan_.keyFile, plan_.keyFile},
      {"[Enroll MOK]", "Continue"},
      {"Enroll the key(s)?", "Yes"},
      {"Perform MOK management", "Reboot"},
  };
  return steps[index];
}

std::size_t MokEnrollment::stepCount() const { return 8; }

bool MokEnrollment::done() const { return step_ == stepCount(); }

std::string MokEnrollment::stage() const {
  if (done()) {
    return "the reboot chosen";
  }
  const Step now = step(step_);
  std::string text = "step " + std::to_string(step_ + 1) + " of " + std::to_string(stepCount()) +
                     ": waiting for \"" + std::string(now.marker) + "\"";
  if (!now.item.empty()) {
    text += " to choose \"" + now.item + "\"";
  }
  return text;
}

void MokEnrollment::serial(std::string_view bytes, Time at) {
  screen_.feed(bytes);
  lastBytes_ = at;
  if (done()) {
    return;
  }
  since_ += bytes;
  const Step now = step(step_);
  // Only the new bytes, and enough before them for a text they end.
  const std::size_t from = since_.size() - std::min(since_.size(), bytes.size() + 256);
  const std::string fresh = terminal::stripEscapes(std::string_view(since_).substr(from));
  markerSeen_ = markerSeen_ || fresh.find(now.marker) != std::string::npos;
  itemSeen_ = itemSeen_ || (!now.item.empty() && fresh.find(now.item) != std::string::npos);
}

std::string MokEnrollment::tick(Time at) {
  if (done() || !markerSeen_ || at - lastBytes_ < kQuiet) {
    return {};
  }
  return keysFor(step(step_));
}

std::optional<int> MokEnrollment::chosenRow(terminal::Position at) const {
  std::optional<int> chosen;
  for (int row = 0; row < screen_.rows(); ++row) {
    if (screen_.cell(at.column, row).attribute == kChosen &&
        screen_.cell(0, row).attribute != kChosen) {
      if (chosen) {
        return std::nullopt; // halfway through a redraw
      }
      chosen = row;
    }
  }
  return chosen;
}

std::string MokEnrollment::keysFor(const Step &now) {
  if (now.item.empty()) {
    return sent(std::string(kEnter));
  }
  // The item must have been drawn since the last keys, not be left over.
  const std::optional<terminal::Position> at = screen_.find(now.item);
  if (!at || !itemSeen_) {
    return {};
  }
  const std::optional<int> chosen = chosenRow(*at);
  if (!chosen || chosen == movedFrom_) {
    return {};
  }
  if (*chosen == at->row) {
    return sent(std::string(kEnter));
  }
  // One row at a time, each move seen drawn before the next.
  movedFrom_ = chosen;
  return std::string(*chosen < at->row ? kDown : kUp);
}

std::string MokEnrollment::sent(std::string keys) {
  ++step_;
  since_.clear();
  markerSeen_ = false;
  itemSeen_ = false;
  movedFrom_.reset();
  return keys;
}

} // namespace velmora::qemu
