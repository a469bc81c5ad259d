#include <Sim/CallLog.h>
#include <Sim/Text.h>

#include <map>

namespace Sim {

namespace {

bool IsCounted(Device Stream) {
  return Stream == Device::Firmware || Stream == Device::ConOut || Stream == Device::ShellStdOut;
}

// The trace names the stream only when it is not the one the application
// is meant to use, so a clean run's trace reads as plain calls.
const char *StreamPrefix(Device Stream) {
  switch (Stream) {
  case Device::StdErr:
  case Device::ShellStdErr:
    return "StdErr ";
  case Device::ShellStdIn:
    return "StdIn ";
  default:
    return "";
  }
}

} // namespace

bool IsTraced(const Call &Entry) {
  switch (Entry.Kind) {
  case CallKind::QueryMode:
  case CallKind::SetAttribute:
  case CallKind::SetCursorPosition:
  case CallKind::OutputString:
  case CallKind::Write:
    return true;
  default:
    return false;
  }
}

std::string FormatCall(const Call &Entry) {
  std::string Line = StreamPrefix(Entry.Stream);
  Line += CallKindName(Entry.Kind);
  switch (Entry.Kind) {
  case CallKind::SetAttribute:
    Line += " " + Hex2(Entry.Args.at(0));
    break;
  case CallKind::OutputString:
  case CallKind::Write:
    Line += " \"" + EscapeText(Entry.Text) + "\"";
    break;
  default:
    for (UINTN Arg : Entry.Args) {
      Line += " " + std::to_string(Arg);
    }
    break;
  }
  return Line + " -> " + StatusText(Entry.Status);
}

Call CallLog::Begin(Call Entry) {
  if (IsCounted(Entry.Stream)) {
    Entry.Number = ++Counts[static_cast<size_t>(Entry.Kind)];
    Entry.Injected = Faults.Decide(Entry.Kind, Entry.Number);
  }
  return Entry;
}

EFI_STATUS CallLog::End(Call Entry, EFI_STATUS Status) {
  Entry.Status = Status;
  Entries.push_back(std::move(Entry));
  return Status;
}

std::vector<Call> CallLog::Of(CallKind Kind) const {
  std::vector<Call> Matching;
  for (const Call &Entry : Entries) {
    if (Entry.Kind == Kind) {
      Matching.push_back(Entry);
    }
  }
  return Matching;
}

std::vector<std::string> CallLog::TraceLines(bool WithPool) const {
  std::vector<std::string> Lines;
  // The allocation that handed out each live block, to name what a FreePool
  // gave back.
  std::map<VOID *, UINTN> AllocatedBy;
  for (const Call &Entry : Entries) {
    if (IsTraced(Entry)) {
      Lines.push_back(FormatCall(Entry));
    } else if (WithPool && Entry.Kind == CallKind::AllocatePool) {
      if (Entry.Status == EFI_SUCCESS) {
        AllocatedBy[Entry.Pointer] = Entry.Number;
      }
      Lines.push_back("AllocatePool #" + std::to_string(Entry.Number) + " " +
                      std::to_string(Entry.Args.at(1)) + " bytes -> " + StatusText(Entry.Status));
    } else if (WithPool && Entry.Kind == CallKind::FreePool) {
      auto Found = AllocatedBy.find(Entry.Pointer);
      std::string Block =
          Found != AllocatedBy.end() ? "block #" + std::to_string(Found->second) : "not a block";
      if (Found != AllocatedBy.end() && Entry.Status == EFI_SUCCESS) {
        AllocatedBy.erase(Found);
      }
      Lines.push_back("FreePool #" + std::to_string(Entry.Number) + " " + Block + " -> " +
                      StatusText(Entry.Status));
    }
  }
  return Lines;
}

} // namespace Sim
