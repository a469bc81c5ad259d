#include <Sim/Volume.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Sim {

namespace {

char16_t Lower(char16_t Char) { return Char >= u'A' && Char <= u'Z' ? Char - u'A' + u'a' : Char; }

bool SameName(std::u16string_view A, std::u16string_view B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(),
                    [](char16_t X, char16_t Y) { return Lower(X) == Lower(Y); });
}

// The elements of a volume path, '\' or '/' apart, "." dropped, ".." going
// up; empty when it climbs above the root.
std::optional<std::vector<std::u16string>> Elements(std::u16string_view Base,
                                                    std::u16string_view Name) {
  std::vector<std::u16string> Parts;
  auto Add = [&Parts](std::u16string_view Text) {
    size_t Start = 0;
    while (Start <= Text.size()) {
      size_t End = Text.find_first_of(u"\\/", Start);
      if (End == std::u16string_view::npos) {
        End = Text.size();
      }
      std::u16string_view Part = Text.substr(Start, End - Start);
      if (Part == u"..") {
        if (Parts.empty()) {
          return false;
        }
        Parts.pop_back();
      } else if (!Part.empty() && Part != u".") {
        Parts.emplace_back(Part);
      }
      Start = End + 1;
    }
    return true;
  };
  if ((Name.empty() || (Name[0] != u'\\' && Name[0] != u'/')) && !Add(Base)) {
    return std::nullopt;
  }
  if (!Add(Name)) {
    return std::nullopt;
  }
  return Parts;
}

constexpr EFI_GUID VolumeVendor = {
    0x6a1ee763, 0xd47a, 0x46b4, {0xa7, 0x2b, 0x57, 0x0c, 0x7f, 0x3e, 0x51, 0x00}};

} // namespace

struct Volume::FileBinding {
  EFI_FILE_PROTOCOL Protocol;
  Volume *Owner;
  std::filesystem::path Host;
  // The path from the volume's root, for names relative to this file.
  std::u16string Name;
  UINT64 Mode;
  UINT64 Position;
  // A folder's entries, read one at a time.
  std::vector<std::filesystem::path> Entries;
  size_t NextEntry;
};

Volume::Volume(std::filesystem::path Root, UINTN Index) : RootFolder(std::move(Root)) {
  // MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP: a vendor GUID that ends in the
  // volume's index, then the end of the path.
  constexpr UINT8 VendorLength = 4 + sizeof(EFI_GUID);
  Path = {4, 3, VendorLength, 0};
  EFI_GUID Vendor = VolumeVendor;
  Vendor.Data4[7] = static_cast<UINT8>(Index);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Vendor);
  Path.insert(Path.end(), Bytes, Bytes + sizeof Vendor);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  Binding.Protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Binding.Protocol.OpenVolume = OpenVolume;
  Binding.Owner = this;
}

Volume::~Volume() = default;

std::optional<std::filesystem::path> Volume::Find(std::u16string_view Name) const {
  std::optional<std::vector<std::u16string>> Parts = Elements(u"", Name);
  if (!Parts) {
    return std::nullopt;
  }
  std::filesystem::path Host = RootFolder;
  for (const std::u16string &Part : *Parts) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Host, Error)) {
      return std::nullopt;
    }
    std::optional<std::filesystem::path> Found;
    for (const auto &Entry : std::filesystem::directory_iterator(Host, Error)) {
      if (SameName(Entry.path().filename().u16string(), Part)) {
        Found = Entry.path();
        break;
      }
    }
    if (!Found) {
      return std::nullopt;
    }
    Host = *Found;
  }
  return Host;
}

void Volume::ClaimSize(std::u16string_view Name, UINT64 FileSize, bool PastItsClusters) {
  std::optional<std::filesystem::path> Host = Find(Name);
  if (!Host) {
    throw std::invalid_argument("no such file on the volume to claim a size for");
  }
  Claims.push_back({*Host, FileSize, PastItsClusters});
}

Volume::FileBinding *Volume::OpenHost(std::filesystem::path Host, UINT64 Mode) {
  auto File = std::make_unique<FileBinding>();
  File->Protocol = {EFI_FILE_PROTOCOL_REVISION, Open, Close, Delete, Read, Write, GetPosition,
                    SetPosition, GetInfo, SetInfo, Flush,
                    // Revision 1: none of the asynchronous members.
                    nullptr, nullptr, nullptr, nullptr};
  File->Owner = this;
  std::filesystem::path Relative = std::filesystem::relative(Host, RootFolder);
  File->Name = Relative == "." ? u"" : Relative.u16string();
  File->Host = std::move(Host);
  File->Mode = Mode;
  File->Position = 0;
  File->NextEntry = 0;
  Files.push_back(std::move(File));
  return Files.back().get();
}

void Volume::Forget(FileBinding *File) {
  Files.remove_if([File](const std::unique_ptr<FileBinding> &Each) { return Each.get() == File; });
}

EFI_STATUS EFIAPI Volume::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                     EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Volume *Self = reinterpret_cast<VolumeBinding *>(This)->Owner;
  *Root = &Self->OpenHost(Self->RootFolder, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Volume::Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                               CONST CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  if (This == nullptr || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NewHandle = nullptr;
  constexpr UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != ReadWrite &&
      OpenMode != (ReadWrite | EFI_FILE_MODE_CREATE)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *From = reinterpret_cast<FileBinding *>(This);
  Volume *Self = From->Owner;
  std::optional<std::vector<std::u16string>> Parts = Elements(From->Name, FileName);
  if (!Parts) {
    return EFI_NOT_FOUND;
  }
  std::u16string Whole;
  for (const std::u16string &Part : *Parts) {
    Whole += u"\\" + Part;
  }
  std::optional<std::filesystem::path> Host = Self->Find(Whole);
  if (!Host) {
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0 || Parts->empty()) {
      return EFI_NOT_FOUND;
    }
    std::u16string Parent;
    for (size_t Index = 0; Index + 1 < Parts->size(); Index++) {
      Parent += u"\\" + (*Parts)[Index];
    }
    std::optional<std::filesystem::path> Folder = Self->Find(Parent);
    if (!Folder || !std::filesystem::is_directory(*Folder)) {
      return EFI_NOT_FOUND;
    }
    Host = *Folder / std::filesystem::path(Parts->back());
    if ((Attributes & EFI_FILE_DIRECTORY) != 0) {
      std::filesystem::create_directory(*Host);
    } else {
      std::ofstream Created(*Host, std::ios::binary);
      if (!Created) {
        return EFI_WRITE_PROTECTED;
      }
    }
  }
  *NewHandle = &Self->OpenHost(*Host, OpenMode & ReadWrite)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Volume::Close(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *File = reinterpret_cast<FileBinding *>(This);
  File->Owner->Forget(File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Volume::Delete(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *File = reinterpret_cast<FileBinding *>(This);
  std::error_code Error;
  // As on FAT: a folder only when it is empty, and never the root.
  bool Removed = !File->Name.empty() && std::filesystem::remove(File->Host, Error);
  File->Owner->Forget(File);
  return Removed ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

EFI_STATUS EFIAPI Volume::Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *File = reinterpret_cast<FileBinding *>(This);
  if (std::filesystem::is_directory(File->Host)) {
    if (File->NextEntry == 0 && File->Entries.empty()) {
      for (const auto &Entry : std::filesystem::directory_iterator(File->Host)) {
        File->Entries.push_back(Entry.path());
      }
      std::sort(File->Entries.begin(), File->Entries.end());
    }
    if (File->NextEntry == File->Entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    // An entry's information, as GetInfo gives it for the entry itself.
    FileBinding *Entry = File->Owner->OpenHost(File->Entries[File->NextEntry], EFI_FILE_MODE_READ);
    EFI_STATUS Status = GetInfo(&Entry->Protocol, &gEfiFileInfoGuid, BufferSize, Buffer);
    File->Owner->Forget(Entry);
    if (!EFI_ERROR(Status)) {
      File->NextEntry++;
    }
    return Status;
  }
  // What is left from the position, however much room the caller says it
  // has: a file system fills what the file holds, not the whole buffer.
  std::error_code Error;
  const UINT64 Held = std::filesystem::file_size(File->Host, Error);
  const UINT64 Left = !Error && File->Position < Held ? Held - File->Position : 0;
  for (const Claim &Each : File->Owner->Claims) {
    if (Each.Host == File->Host && Each.PastItsClusters && *BufferSize > Left &&
        File->Position < Each.FileSize) {
      *BufferSize = 0;
      return EFI_VOLUME_CORRUPTED;
    }
  }
  if (*BufferSize > Left) {
    *BufferSize = static_cast<UINTN>(Left);
  }
  std::ifstream In(File->Host, std::ios::binary);
  In.seekg(static_cast<std::streamoff>(File->Position));
  In.read(static_cast<char *>(Buffer), static_cast<std::streamsize>(*BufferSize));
  *BufferSize = In.gcount() > 0 ? static_cast<UINTN>(In.gcount()) : 0;
  File->Position += *BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Volume::Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (This == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *File = reinterpret_cast<FileBinding *>(This);
  if ((File->Mode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (std::filesystem::is_directory(File->Host)) {
    return EFI_UNSUPPORTED;
  }
  // A disk with little room writes what fits.
  EFI_STATUS Status = EFI_SUCCESS;
  Volume *Self = File->Owner;
  if (Self->RoomLeft) {
    std::error_code Error;
    const UINT64 Held = std::filesystem::file_size(File->Host, Error);
    const UINT64 End = File->Position + *BufferSize;
    const UINT64 Growth = !Error && End > Held ? End - std::max(Held, File->Position) : 0;
    if (Growth > *Self->RoomLeft) {
      *BufferSize -= static_cast<UINTN>(Growth - *Self->RoomLeft);
      Status = EFI_VOLUME_FULL;
    }
    const UINT64 Grown = std::min(Growth, *Self->RoomLeft);
    *Self->RoomLeft -= Grown;
  }
  std::fstream Out(File->Host, std::ios::binary | std::ios::in | std::ios::out);
  Out.seekp(static_cast<std::streamoff>(File->Position));
  Out.write(static_cast<const char *>(Buffer), static_cast<std::streamsize>(*BufferSize));
  if (!Out) {
    *BufferSize = 0;
    return EFI_DEVICE_ERROR;
  }
  File->Position += *BufferSize;
  return Status;
}

EFI_STATUS EFIAPI Volume::GetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (This == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = reinterpret_cast<FileBinding *>(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Volume::SetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *File = reinterpret_cast<FileBinding *>(This);
  if (std::filesystem::is_directory(File->Host)) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    File->Entries.clear();
    File->NextEntry = 0;
    return EFI_SUCCESS;
  }
  File->Position =
      Position == EFI_FILE_POSITION_END ? std::filesystem::file_size(File->Host) : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Volume::GetInfo(EFI_FILE_PROTOCOL *This, CONST EFI_GUID *Type, UINTN *BufferSize,
                                  VOID *Buffer) {
  if (This == nullptr || Type == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid(Type, &gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  auto *File = reinterpret_cast<FileBinding *>(This);
  std::u16string Name = File->Name.empty() ? u"" : File->Host.filename().u16string();
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed || Buffer == nullptr) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  bool Folder = std::filesystem::is_directory(File->Host);
  Info->Size = Needed;
  Info->FileSize = Folder ? 0 : std::filesystem::file_size(File->Host);
  Info->PhysicalSize = Info->FileSize;
  for (const Claim &Each : File->Owner->Claims) {
    if (Each.Host == File->Host) {
      Info->FileSize = Each.FileSize;
    }
  }
  Info->Attribute = Folder ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// A file's size can change, as a truncation or an extension, and its name,
// within its folder, to one no other entry has (in any case, as on FAT).
EFI_STATUS EFIAPI Volume::SetInfo(EFI_FILE_PROTOCOL *This, CONST EFI_GUID *Type, UINTN BufferSize,
                                  VOID *Buffer) {
  if (This == nullptr || Type == nullptr || Buffer == nullptr ||
      BufferSize < SIZE_OF_EFI_FILE_INFO) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid(Type, &gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  auto *File = reinterpret_cast<FileBinding *>(This);
  if ((File->Mode & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  const auto *Info = static_cast<const EFI_FILE_INFO *>(Buffer);
  const UINTN NameRoom = (BufferSize - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  // The name ends inside the block, or the block is refused.
  UINTN Length = 0;
  while (Length < NameRoom && Info->FileName[Length] != 0) {
    Length++;
  }
  const std::u16string_view Name(Info->FileName, Length);
  if (Length == NameRoom || Name.find_first_of(u"\\/") != Name.npos) {
    return EFI_INVALID_PARAMETER;
  }
  if (!File->Name.empty() && !Name.empty() && Name != File->Host.filename().u16string()) {
    if (!File->Owner->Renames) {
      return EFI_UNSUPPORTED;
    }
    const std::filesystem::path Folder = File->Host.parent_path();
    for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
      if (Entry.path() != File->Host && SameName(Entry.path().filename().u16string(), Name)) {
        return EFI_ACCESS_DENIED;
      }
    }
    const std::filesystem::path Renamed = Folder / std::filesystem::path(std::u16string(Name));
    std::filesystem::rename(File->Host, Renamed);
    std::filesystem::path Relative = std::filesystem::relative(Renamed, File->Owner->RootFolder);
    File->Name = Relative.u16string();
    File->Host = Renamed;
  }
  if (!std::filesystem::is_directory(File->Host)) {
    std::filesystem::resize_file(File->Host, Info->FileSize);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Volume::Flush(EFI_FILE_PROTOCOL *This) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

} // namespace Sim
