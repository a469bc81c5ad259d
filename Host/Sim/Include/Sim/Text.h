// Text helpers shared by the trace, the screen and the command line.
#pragma once

#include <Uefi.h>

#include <string>
#include <string_view>

namespace Sim {

// Printable ASCII as it is; quotes, backslashes and control characters in
// C escapes; anything else as \uXXXX, so a trace line is always plain ASCII.
std::string EscapeText(std::u16string_view Text);
// The status's name ("Success", "Out of Resources"), or its value in hex.
std::string StatusText(EFI_STATUS Status);
std::string Hex2(UINTN Value);
std::string GuidText(const EFI_GUID &Guid);
// The name of a protocol the machine knows ("ShellParameters"), else the GUID.
std::string ProtocolName(const EFI_GUID &Guid);

std::string ToUtf8(std::u16string_view Text);
// The command line's arguments are UTF-8; the shell hands out UCS-2.
std::u16string FromUtf8(std::string_view Text);

} // namespace Sim
