// Display names of the status codes, spelled as the UEFI specification's
// descriptions have them.
#include <Library/PrintLib.h>

namespace {

constexpr CONST CHAR16 *mErrorNames[] = {
    u"Success",              // 0
    u"Load Error",           // 1
    u"Invalid Parameter",    // 2
    u"Unsupported",          // 3
    u"Bad Buffer Size",      // 4
    u"Buffer Too Small",     // 5
    u"Not Ready",            // 6
    u"Device Error",         // 7
    u"Write Protected",      // 8
    u"Out of Resources",     // 9
    u"Volume Corrupt",       // 10
    u"Volume Full",          // 11
    u"No Media",             // 12
    u"Media Changed",        // 13
    u"Not Found",            // 14
    u"Access Denied",        // 15
    u"No Response",          // 16
    u"No Mapping",           // 17
    u"Time Out",             // 18
    u"Not Started",          // 19
    u"Already Started",      // 20
    u"Aborted",              // 21
    u"ICMP Error",           // 22
    u"TFTP Error",           // 23
    u"Protocol Error",       // 24
    u"Incompatible Version", // 25
    u"Security Violation",   // 26
    u"CRC Error",            // 27
    u"End of Media",         // 28
    NULL,                    // 29
    NULL,                    // 30
    u"End of File",          // 31
    u"Invalid Language",     // 32
    u"Compromised Data",     // 33
    u"IP Address Conflict",  // 34
    u"HTTP Error",           // 35
};

constexpr CONST CHAR16 *mWarningNames[] = {
    NULL,                        // 0 is success
    u"Warning Unknown Glyph",    // 1
    u"Warning Delete Failure",   // 2
    u"Warning Write Failure",    // 3
    u"Warning Buffer Too Small", // 4
    u"Warning Stale Data",       // 5
    u"Warning File System",      // 6
    u"Warning Reset Required",   // 7
};

} // namespace

CONST CHAR16 *EfiStatusName(IN EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return mErrorNames[0];
  }
  if (EFI_ERROR(Status)) {
    EFI_STATUS Code = Status & ~EFI_ERROR_BIT;
    return Code > 0 && Code < sizeof(mErrorNames) / sizeof(mErrorNames[0]) ? mErrorNames[Code]
                                                                           : NULL;
  }
  return Status < sizeof(mWarningNames) / sizeof(mWarningNames[0]) ? mWarningNames[Status] : NULL;
}
