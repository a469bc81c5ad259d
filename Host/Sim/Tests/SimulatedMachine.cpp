#include "SimulatedMachine.h"

#include <Protocol/HiiImage.h>

#include <algorithm>

#ifndef VELMORA_HOST_IMAGE
#define VELMORA_HOST_IMAGE ""
#endif

const Sim::HostImage &VelmoraImage() {
  static const Sim::HostImage Image(VELMORA_HOST_IMAGE);
  return Image;
}

Sim::Machine &SimulatedMachine::Machine() {
  if (Built == nullptr) {
    Built = std::make_unique<Sim::Machine>(Config);
  }
  return *Built;
}

EFI_STATUS SimulatedMachine::Run() {
  const Sim::HostImage &Image = VelmoraImage();
  if (!Image.Loaded()) {
    ADD_FAILURE() << "the Velmora host image did not load: " << Image.Error();
    return EFI_LOAD_ERROR;
  }
  Built.reset();
  EFI_STATUS Status = Machine().Run(Image);
  ExpectLeftClean();
  return Status;
}

void SimulatedMachine::ExpectLeftClean() {
  Sim::BootServices &Services = Built->Boot();
  EXPECT_EQ(Services.Memory().BlocksOutstanding(), 0u) << "pool blocks left at exit";
  EXPECT_EQ(Services.Memory().BytesOutstanding(), 0u) << "pool bytes left at exit";
  EXPECT_EQ(Services.Memory().FreeErrors(), 0u) << "FreePool of something not a live block";
  for (const Sim::HandleDatabase::OpenRecord &Open : Services.Handles().OpenRecords()) {
    EXPECT_NE(Open.Agent, Built->ImageHandle())
        << Sim::ProtocolName(Open.Protocol) << " on " << Services.Handles().HandleName(Open.Handle)
        << " is still open by the image";
  }
}

UINTN ProcessDataAllocation(const Sim::CallLog &Log) {
  const std::vector<Sim::Call> &Calls = Log.Calls();
  auto HiiDone = std::find_if(Calls.begin(), Calls.end(), [](const Sim::Call &Entry) {
    return Entry.Kind == Sim::CallKind::LocateProtocol &&
           CompareGuid(&Entry.Protocol, &gEfiHiiImageProtocolGuid);
  });
  auto ProcessData = std::find_if(HiiDone, Calls.end(), [](const Sim::Call &Entry) {
    return Entry.Kind == Sim::CallKind::AllocatePool;
  });
  if (ProcessData == Calls.end() || std::any_of(HiiDone, ProcessData, Sim::IsTraced)) {
    return 0;
  }
  return ProcessData->Number;
}

void PrintTo(const EFI_GUID &Guid, std::ostream *Out) { *Out << Sim::ProtocolName(Guid); }

bool operator==(const EFI_GUID &A, const EFI_GUID &B) { return CompareGuid(&A, &B); }

namespace Sim {
void PrintTo(const Call &Entry, std::ostream *Out) {
  *Out << CallKindName(Entry.Kind) << " #" << Entry.Number;
  if (Entry.HasProtocol) {
    *Out << " " << ProtocolName(Entry.Protocol);
  }
  *Out << " -> " << StatusText(Entry.Status);
}
} // namespace Sim
