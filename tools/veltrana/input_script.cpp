// The scripted input of the test setting VEL_INPUT_SCRIPT.
#include "tools/veltrana/input_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace veltrana {

namespace {

bool Number(const std::string& word, int64_t low, int64_t high, int64_t* out) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

constexpr const char* kAxes[6] = {"x", "y", "z", "rx", "ry", "rz"};

}  // namespace

bool ParseInputScript(const std::string& text, InputScript* out, std::string* error) {
  *out = InputScript{};
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    auto bad = [&](const char* why) {
      *error = std::to_string(number) + ": " + why;
      return false;
    };
    if (w[0] == "pad") {
      if (w.size() != 1) return bad("\"pad\" takes nothing more");
      if (out->pads == 4) return bad("at most 4 pads");
      ++out->pads;
      continue;
    }
    int64_t poll = 0, a = 0, b = 0, c = 0;
    if (!Number(w[0], 1, INT64_MAX, &poll)) return bad("a poll number (1 or more) or \"pad\" expected");
    if (w.size() < 2) return bad("an event kind expected");
    InputEvent e{};
    e.poll = static_cast<uint64_t>(poll);
    if (w[1] == "key") {
      if (w.size() != 4 || !Number(w[2], 1, 255, &a) || !Number(w[3], 0, 1, &b)) return bad("key DIK(1-255) STATE(0|1)");
      e.kind = InputEvent::kKey;
      e.code = static_cast<uint32_t>(a);
      e.value = static_cast<int32_t>(b);
    } else if (w[1] == "button") {
      if (w.size() != 5 || !Number(w[2], 0, 3, &a) || !Number(w[3], 0, 31, &b) || !Number(w[4], 0, 1, &c))
        return bad("button PAD(0-3) N(0-31) STATE(0|1)");
      e.kind = InputEvent::kButton;
      e.pad = static_cast<int>(a);
      e.code = static_cast<uint32_t>(b);
      e.value = static_cast<int32_t>(c);
    } else if (w[1] == "axis") {
      if (w.size() != 5 || !Number(w[2], 0, 3, &a) || !Number(w[4], 0, 65535, &c))
        return bad("axis PAD(0-3) x|y|z|rx|ry|rz VALUE(0-65535)");
      const auto* axis = std::find(std::begin(kAxes), std::end(kAxes), w[3]);
      if (axis == std::end(kAxes)) return bad("axis PAD(0-3) x|y|z|rx|ry|rz VALUE(0-65535)");
      e.kind = InputEvent::kAxis;
      e.pad = static_cast<int>(a);
      e.code = static_cast<uint32_t>(axis - std::begin(kAxes));
      e.value = static_cast<int32_t>(c);
    } else {
      return bad("unknown event kind");
    }
    if (e.kind != InputEvent::kKey && e.pad >= out->pads) return bad("no such pad (declare it with \"pad\" first)");
    out->events.push_back(e);
  }
  return true;
}

ScriptedBackend::ScriptedBackend(InputScript script) : script_(std::move(script)) {
  std::stable_sort(script_.events.begin(), script_.events.end(),
                   [](const InputEvent& x, const InputEvent& y) { return x.poll < y.poll; });
  for (int p = 0; p < script_.pads; ++p) {
    const dinput::PadDesc d = dinput::FakeBackend::MakePad(static_cast<uint8_t>(p + 1), 0x3Fu, 1, 16);
    fake_.AttachPad(d);
    pads_.push_back(d.instance);
  }
}

void ScriptedBackend::Apply(const InputEvent& e) {
  if (e.kind == InputEvent::kKey) {
    fake_.SetKey(static_cast<uint8_t>(e.code), e.value != 0);
    return;
  }
  dinput::JoyState* s = fake_.PadState(pads_[static_cast<size_t>(e.pad)]);
  if (!s) return;
  if (e.kind == InputEvent::kButton) {
    s->buttons[e.code] = e.value ? 0x80 : 0;
  } else {
    int32_t* axes[6] = {&s->x, &s->y, &s->z, &s->rx, &s->ry, &s->rz};
    *axes[e.code] = e.value;
  }
}

bool ScriptedBackend::ReadKeyboard(void* window, uint8_t* keys) {
  ++polls_;
  while (next_ < script_.events.size() && script_.events[next_].poll <= polls_) Apply(script_.events[next_++]);
  fake_.SetFocus(window);
  return fake_.ReadKeyboard(window, keys);
}

}  // namespace veltrana
