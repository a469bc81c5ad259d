#include <Library/PrintLib.h>
#include <Protocol/EfiShellEnvironment2.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Sim/Text.h>
#include <Utf8.h>

#include <cstdio>
#include <utility>

namespace Sim {

namespace {

std::string Format(const char *Pattern, unsigned long long Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, Pattern, Value);
  return Buffer;
}

} // namespace

std::string EscapeText(std::u16string_view Text) {
  std::string Out;
  for (char16_t Char : Text) {
    switch (Char) {
    case u'\n':
      Out += "\\n";
      break;
    case u'\r':
      Out += "\\r";
      break;
    case u'\t':
      Out += "\\t";
      break;
    case u'\b':
      Out += "\\b";
      break;
    case u'"':
      Out += "\\\"";
      break;
    case u'\\':
      Out += "\\\\";
      break;
    default:
      if (Char >= 0x20 && Char < 0x7F) {
        Out += static_cast<char>(Char);
      } else if (Char < 0x80) {
        Out += Format("\\x%02llX", Char);
      } else {
        Out += Format("\\u%04llX", Char);
      }
    }
  }
  return Out;
}

std::string StatusText(EFI_STATUS Status) {
  CONST CHAR16 *Name = EfiStatusName(Status);
  if (Name == nullptr) {
    return Format("0x%08llX", Status);
  }
  std::string Out;
  for (; *Name != 0; Name++) {
    Out += static_cast<char>(*Name);
  }
  return Out;
}

std::string Hex2(UINTN Value) { return Format("0x%02llX", Value); }

std::string GuidText(const EFI_GUID &Guid) {
  char Buffer[40];
  std::snprintf(Buffer, sizeof Buffer, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
                Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Buffer;
}

std::string ProtocolName(const EFI_GUID &Guid) {
  static const std::pair<const EFI_GUID *, const char *> Known[] = {
      {&gEfiShellProtocolGuid, "Shell"},
      {&gEfiShellParametersProtocolGuid, "ShellParameters"},
      {&gEfiShellInterfaceGuid, "ShellInterface"},
      {&gEfiShellEnvironment2Guid, "ShellEnvironment2"},
      {&gEfiLoadedImageProtocolGuid, "LoadedImage"},
      {&gEfiSimpleTextOutProtocolGuid, "SimpleTextOut"},
      {&gEfiSimpleTextInProtocolGuid, "SimpleTextIn"},
      {&gEfiHiiStringProtocolGuid, "HiiString"},
      {&gEfiHiiDatabaseProtocolGuid, "HiiDatabase"},
      {&gEfiHiiConfigRoutingProtocolGuid, "HiiConfigRouting"},
      {&gEfiHiiFontProtocolGuid, "HiiFont"},
      {&gEfiHiiImageProtocolGuid, "HiiImage"},
  };
  for (const auto &[KnownGuid, Name] : Known) {
    if (CompareGuid(KnownGuid, &Guid)) {
      return Name;
    }
  }
  return GuidText(Guid);
}

// UCS-2 has no surrogate pairs: a lone surrogate can't be shown, so it
// becomes the replacement character rather than invalid UTF-8.
std::string ToUtf8(std::u16string_view Text) {
  std::string Out;
  for (char16_t Char : Text) {
    velmora::binary::appendUtf8(Out, (Char >= 0xD800 && Char < 0xE000) ? U'\uFFFD' : Char);
  }
  return Out;
}

// Characters beyond UCS-2 and broken sequences become U+FFFD.
std::u16string FromUtf8(std::string_view Text) {
  std::u16string Out;
  for (size_t Index = 0; Index < Text.size();) {
    unsigned char Lead = static_cast<unsigned char>(Text[Index]);
    size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 4;
    char32_t CodePoint = Length == 1   ? Lead
                         : Length == 2 ? (Lead & 0x1F)
                         : Length == 3 ? (Lead & 0x0F)
                                       : (Lead & 0x07);
    bool Valid = Index + Length <= Text.size() && (Lead < 0x80 || Lead >= 0xC0);
    for (size_t Next = 1; Valid && Next < Length; Next++) {
      unsigned char Continuation = static_cast<unsigned char>(Text[Index + Next]);
      Valid = (Continuation & 0xC0) == 0x80;
      CodePoint = (CodePoint << 6) | (Continuation & 0x3F);
    }
    if (!Valid) {
      Out += u'\uFFFD';
      Index++;
      continue;
    }
    Out += (CodePoint > 0xFFFF || (CodePoint >= 0xD800 && CodePoint < 0xE000))
               ? u'\uFFFD'
               : static_cast<char16_t>(CodePoint);
    Index += Length;
  }
  return Out;
}

} // namespace Sim
