// The status names as packed blobs built at compile time from the list in
// Uefi.h: each entry is a key, the text and a NUL, and a 0 key ends the blob.
// An image carries no pointer per name (nor a relocation for each), only the
// blob a look-up it makes reads.
#include <Library/StatusNameLib.h>

namespace {

// An error's key is its code with 0x80, any other status's its code with
// 0x40, so that no key is 0.
constexpr UINT8 ERROR_KEY = 0x80;
constexpr UINT8 OTHER_KEY = 0x40;
constexpr UINTN CODE_LIMIT = 0x40;

struct STATUS_ENTRY {
  UINT8 Key;
  CONST CHAR8 *Symbol;
  CONST CHAR8 *Name;
};

#define STATUS_ERROR_ENTRY(Symbol, Code, Name) {ERROR_KEY | (Code), "EFI_" #Symbol, Name},
#define STATUS_OTHER_ENTRY(Symbol, Code, Name) {OTHER_KEY | (Code), "EFI_" #Symbol, Name},
constexpr STATUS_ENTRY mStatuses[] = {EFI_WARNING_STATUSES(STATUS_OTHER_ENTRY)
                                          EFI_ERROR_STATUSES(STATUS_ERROR_ENTRY)};
#define STATUS_CODE_FITS(Symbol, Code, Name) static_assert((Code) < CODE_LIMIT);
EFI_WARNING_STATUSES(STATUS_CODE_FITS)
EFI_ERROR_STATUSES(STATUS_CODE_FITS)
#undef STATUS_CODE_FITS
#undef STATUS_ERROR_ENTRY
#undef STATUS_OTHER_ENTRY

enum class TEXT : UINT8 { Name, Symbol };

constexpr CONST CHAR8 *TextOf(CONST STATUS_ENTRY &Entry, TEXT Text) {
  return Text == TEXT::Name ? Entry.Name : Entry.Symbol;
}

constexpr UINTN BlobSize(TEXT Text) {
  UINTN Size = 1;
  for (CONST STATUS_ENTRY &Entry : mStatuses) {
    for (CONST CHAR8 *Character = TextOf(Entry, Text); *Character != 0; Character++) {
      Size++;
    }
    Size += 2;
  }
  return Size;
}

template <typename CHARACTER, UINTN SIZE> struct STATUS_BLOB { CHARACTER Characters[SIZE]; };

template <typename CHARACTER, TEXT Text> constexpr STATUS_BLOB<CHARACTER, BlobSize(Text)> Pack() {
  STATUS_BLOB<CHARACTER, BlobSize(Text)> Blob = {};
  UINTN At = 0;
  for (CONST STATUS_ENTRY &Entry : mStatuses) {
    Blob.Characters[At++] = (CHARACTER)Entry.Key;
    for (CONST CHAR8 *Character = TextOf(Entry, Text); *Character != 0; Character++) {
      Blob.Characters[At++] = (CHARACTER)*Character;
    }
    Blob.Characters[At++] = 0;
  }
  Blob.Characters[At] = 0;
  return Blob;
}

constexpr auto mNames = Pack<CHAR8, TEXT::Name>();
constexpr auto mWideNames = Pack<CHAR16, TEXT::Name>();
constexpr auto mSymbols = Pack<CHAR8, TEXT::Symbol>();

template <typename CHARACTER> CONST CHARACTER *Find(CONST CHARACTER *Blob, EFI_STATUS Status) {
  EFI_STATUS Code = Status & ~EFI_ERROR_BIT;
  if (Code >= CODE_LIMIT) {
    return NULL;
  }
  UINT8 Key = (EFI_ERROR(Status) ? ERROR_KEY : OTHER_KEY) | (UINT8)Code;
  while (*Blob != 0) {
    CONST CHARACTER *Text = Blob + 1;
    if ((UINT8)*Blob == Key) {
      return Text;
    }
    for (Blob = Text; *Blob++ != 0;) {
    }
  }
  return NULL;
}

} // namespace

CONST CHAR16 *EfiStatusName(IN EFI_STATUS Status) { return Find(mWideNames.Characters, Status); }

CONST CHAR8 *EfiStatusAsciiName(IN EFI_STATUS Status) { return Find(mNames.Characters, Status); }

CONST CHAR8 *EfiStatusSymbol(IN EFI_STATUS Status) { return Find(mSymbols.Characters, Status); }
