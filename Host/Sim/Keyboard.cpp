#include <Sim/Keyboard.h>

namespace Sim {

std::vector<EFI_INPUT_KEY> KeysOf(std::u16string_view Text) {
  std::vector<EFI_INPUT_KEY> Keys;
  for (char16_t Char : Text) {
    Keys.push_back({SCAN_NULL, Char});
  }
  return Keys;
}

Keyboard::Keyboard(std::vector<EFI_INPUT_KEY> Keys, CallLog &Log)
    : Pending(Keys.begin(), Keys.end()), Log(Log) {
  Binding.Protocol.ReadKeyStroke = ReadKeyStroke;
  Binding.Protocol.WaitForKey = &KeyEvent;
  // No image run here resets the keyboard.
  Binding.Protocol.Reset = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN)
                               EFIAPI { return EFI_UNSUPPORTED; };
  Binding.Owner = this;
}

EFI_STATUS EFIAPI Keyboard::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                          EFI_INPUT_KEY *Key) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Keyboard &Self = *reinterpret_cast<ProtocolBinding *>(This)->Owner;
  Call Entry = Self.Log.Begin(CallKind::ReadKeyStroke);
  if (Key == nullptr) {
    return Self.Log.End(std::move(Entry), EFI_INVALID_PARAMETER);
  }
  EFI_STATUS Status = Entry.FireFault();
  if (!EFI_ERROR(Status)) {
    if (Self.Pending.empty()) {
      Status = EFI_NOT_READY;
    } else {
      *Key = Self.Pending.front();
      Self.Pending.pop_front();
      Entry.Args = {Key->ScanCode, Key->UnicodeChar};
    }
  }
  return Self.Log.End(std::move(Entry), Status);
}

} // namespace Sim
