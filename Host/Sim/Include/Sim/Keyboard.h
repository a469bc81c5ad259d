// The simulated keyboard: EFI_SIMPLE_TEXT_INPUT_PROTOCOL giving the keys a
// run was told to type, one at a time, and then none.
#pragma once

#include <Protocol/SimpleTextIn.h>
#include <Sim/CallLog.h>

#include <deque>
#include <string_view>
#include <vector>

namespace Sim {

// The keys of Text, one character each; "\r" is Enter.
std::vector<EFI_INPUT_KEY> KeysOf(std::u16string_view Text);

class Keyboard {
public:
  Keyboard(std::vector<EFI_INPUT_KEY> Keys, CallLog &Log);
  Keyboard(const Keyboard &) = delete;
  Keyboard &operator=(const Keyboard &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Binding.Protocol; }
  // Whether a key is waiting: what WaitForEvent on WaitForKey waits for.
  bool HasKey() const { return !Pending.empty(); }
  EFI_EVENT WaitForKey() const { return Binding.Protocol.WaitForKey; }

private:
  struct ProtocolBinding {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    Keyboard *Owner;
  };
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

  std::deque<EFI_INPUT_KEY> Pending;
  CallLog &Log;
  // Only its address matters: the event WaitForKey stands for.
  UINT8 KeyEvent = 0;
  ProtocolBinding Binding = {};
};

} // namespace Sim
