// VelmoraProbe ATTRIBUTE COMMAND [ARGUMENT...]
//
// Sets the console attribute to ATTRIBUTE (hex, "0x1F" or "1F"), runs the
// command line through the shell and, before printing anything itself,
// reads the console's attribute and cursor as the command left them. Then it
// puts the attribute it started with back and prints, on a line of its own:
//
//   PROBE execute=0x0 status=0x0 attribute=0x1F cursor=25,12
//
// execute is what the shell's Execute returned, status the command's own
// status, each at the firmware's width. Returns 0 when the shell ran the
// command, whatever its status.
//
// VelmoraProbe -top COMMAND [ARGUMENT...]
//
// The same, with the attribute left as it is and the command run as if for
// the probe's topmost ancestor (the image at the top of its ParentHandle
// chain), as a loader may claim any parent for what it loads: the shell
// starts the command's program with that image as its parent.
//
// VelmoraProbe -load FILE
//
// Loads FILE (a path as the shell names it) itself, through the firmware's
// LoadImage with the probe's topmost ancestor as the parent, starts it and
// prints, once it returns:
//
//   PROBE load=0x0 start=0x0
//
// VelmoraProbe -read SIZE [COUNT]
//
// Reads standard input COUNT times (1 without), each through the shell's
// ReadFile with a BufferSize of SIZE bytes (decimal, 0x hex, or "max" for
// the largest UINTN) into a buffer of its own that is never smaller than
// what a read may fill, and prints what each read gave, each read after
// the prompt "read> ":
//
//   PROBE read=0x0 size=10 touched=12 line=[hello]
//
// size is the BufferSize the read answered, touched how many bytes of the
// buffer, from its start, the read changed at most (the buffer is filled
// with 0xA5 first), and line the bytes answered as UCS-2 text.
#include <Library/PrintLib.h>
#include <Library/ShellCEntryLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextOut.h>

// Room for any command line the tests give; a longer one is refused.
static CHAR16 mCommandLine[512];
static CHAR16 mReport[128];

// The read's buffer: the most a read of the console may fill is far less.
static UINT8 mInput[2048];
constexpr UINT8 INPUT_FILL = 0xA5;

static VOID Print(IN CONST CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, Text); }

// Digits in Base (10 or 16), with an optional 0x before hexadecimal ones
// (Base 16 either way when Text has it); FALSE for anything else or a
// value above Largest.
static BOOLEAN ParseNumber(IN CONST CHAR16 *Text, IN UINTN Base, IN UINTN Largest,
                           OUT UINTN *Number) {
  if (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    Base = 16;
    Text += 2;
  }
  UINTN Value = 0;
  UINTN Digits = 0;
  for (; *Text != 0; Text++, Digits++) {
    UINTN Digit;
    if (*Text >= u'0' && *Text <= u'9') {
      Digit = (UINTN)(*Text - u'0');
    } else if (Base == 16 && *Text >= u'a' && *Text <= u'f') {
      Digit = (UINTN)(*Text - u'a' + 10);
    } else if (Base == 16 && *Text >= u'A' && *Text <= u'F') {
      Digit = (UINTN)(*Text - u'A' + 10);
    } else {
      return FALSE;
    }
    if (Value > (Largest - Digit) / Base) {
      return FALSE;
    }
    Value = Value * Base + Digit;
  }
  *Number = Value;
  return Digits > 0;
}

// A size as decimal, 0x hex or "max"; FALSE for anything else or a value
// that does not fit a UINTN.
static BOOLEAN ParseSize(IN CONST CHAR16 *Text, OUT UINTN *Size) {
  if (Text[0] == u'm' && Text[1] == u'a' && Text[2] == u'x' && Text[3] == 0) {
    *Size = ((UINTN)-1);
    return TRUE;
  }
  return ParseNumber(Text, 10, (UINTN)-1, Size);
}

static INTN ReadInput(IN UINTN Argc, IN CHAR16 **Argv) {
  UINTN Size = 0;
  UINTN Count = 1;
  if (Argc < 3 || Argc > 4 || !ParseSize(Argv[2], &Size) ||
      (Argc == 4 && !ParseSize(Argv[3], &Count))) {
    Print(u"usage: VelmoraProbe -read SIZE [COUNT]\r\n");
    return 2;
  }
  if (gEfiShellProtocol == NULL || gEfiShellParametersProtocol == NULL) {
    Print(u"VelmoraProbe: no UEFI Shell 2.0 protocols to read standard input with\r\n");
    return 2;
  }
  for (UINTN Read = 0; Read < Count; Read++) {
    for (UINTN Index = 0; Index < sizeof mInput; Index++) {
      mInput[Index] = INPUT_FILL;
    }
    Print(u"read> ");
    UINTN Answered = Size;
    CONST EFI_STATUS Status =
        gEfiShellProtocol->ReadFile(gEfiShellParametersProtocol->StdIn, &Answered, mInput);
    UINTN Touched = sizeof mInput;
    while (Touched > 0 && mInput[Touched - 1] == INPUT_FILL) {
      Touched--;
    }
    Print(u"\r\nPROBE read=");
    UnicodeSPrint(mReport, sizeof mReport, u"0x%lX size=%lu touched=%lu line=[", (UINT64)Status,
                  (UINT64)Answered, (UINT64)Touched);
    Print(mReport);
    // The line as it came, a character at a time, up to what the buffer
    // holds.
    for (UINTN Index = 0; !EFI_ERROR(Status) && Index + 1 < Answered && Index + 1 < sizeof mInput;
         Index += 2) {
      CHAR16 Character[2] = {(CHAR16)(mInput[Index] | (mInput[Index + 1] << 8)), 0};
      if (Character[0] < u' ') {
        UnicodeSPrint(mReport, sizeof mReport, u"\\x%02X", (UINT32)Character[0]);
        Print(mReport);
      } else {
        Print(Character);
      }
    }
    Print(u"]\r\n");
  }
  return 0;
}

// Background bits 4-6, foreground bits 0-3: nothing above 0x7F, in
// hexadecimal with or without its 0x.
static BOOLEAN ParseAttribute(IN CONST CHAR16 *Text, OUT UINTN *Attribute) {
  return ParseNumber(Text, 16, 0x7F, Attribute);
}

static BOOLEAN Append(IN OUT UINTN *Length, IN CHAR16 Character) {
  // One slot stays for the terminating NUL.
  if (*Length + 1 >= sizeof mCommandLine / sizeof mCommandLine[0]) {
    return FALSE;
  }
  mCommandLine[(*Length)++] = Character;
  mCommandLine[*Length] = 0;
  return TRUE;
}

static BOOLEAN IsShellSpecial(IN CHAR16 Character) {
  // The characters the shell acts on even inside quotes.
  return Character == u'^' || Character == u'"' || Character == u'%' || Character == u'#' ||
         Character == u'>' || Character == u'<' || Character == u'|';
}

// The probe's arguments from the third on, as one command line the shell
// splits back into the same arguments: the shell took away the quotes and
// escapes they had on the probe's own line.
static BOOLEAN JoinCommandLine(IN UINTN Argc, IN CHAR16 **Argv) {
  UINTN Length = 0;
  mCommandLine[0] = 0;
  for (UINTN Index = 2; Index < Argc; Index++) {
    CONST CHAR16 *Argument = Argv[Index];
    BOOLEAN Quote = Argument[0] == 0;
    for (CONST CHAR16 *Next = Argument; *Next != 0; Next++) {
      if (*Next == u' ' || *Next == u'\t') {
        Quote = TRUE;
      }
    }
    if ((Index > 2 && !Append(&Length, u' ')) || (Quote && !Append(&Length, u'"'))) {
      return FALSE;
    }
    for (CONST CHAR16 *Next = Argument; *Next != 0; Next++) {
      if ((IsShellSpecial(*Next) && !Append(&Length, u'^')) || !Append(&Length, *Next)) {
        return FALSE;
      }
    }
    if (Quote && !Append(&Length, u'"')) {
      return FALSE;
    }
  }
  return TRUE;
}

static BOOLEAN IsWord(IN CONST CHAR16 *Text, IN CONST CHAR16 *Word) {
  for (; *Word != 0; Text++, Word++) {
    if (*Text != *Word) {
      return FALSE;
    }
  }
  return *Text == 0;
}

// The image at the top of this one's ParentHandle chain (a chain that goes
// round ends after as many steps as any firmware nests).
static EFI_HANDLE TopmostAncestor() {
  EFI_HANDLE Image = gImageHandle;
  for (UINTN Step = 0; Step < 64; Step++) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
    EFI_LOADED_IMAGE_PROTOCOL *ParentLoaded = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded)) ||
        Loaded->ParentHandle == NULL ||
        EFI_ERROR(gBS->HandleProtocol(Loaded->ParentHandle, &gEfiLoadedImageProtocolGuid,
                                      (VOID **)&ParentLoaded))) {
      break;
    }
    Image = Loaded->ParentHandle;
  }
  return Image;
}

static INTN LoadFromTheTop(IN UINTN Argc, IN CHAR16 **Argv) {
  if (Argc != 3) {
    Print(u"usage: VelmoraProbe -load FILE\r\n");
    return 2;
  }
  if (gEfiShellProtocol == NULL) {
    Print(u"VelmoraProbe: no UEFI Shell 2.0 protocol to find the file with\r\n");
    return 2;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = gEfiShellProtocol->GetDevicePathFromFilePath(Argv[2]);
  if (Path == NULL) {
    Print(u"VelmoraProbe: no such file\r\n");
    return 2;
  }
  EFI_HANDLE Image = NULL;
  CONST EFI_STATUS Load = gBS->LoadImage(FALSE, TopmostAncestor(), Path, NULL, 0, &Image);
  gBS->FreePool(Path);
  EFI_STATUS Start = EFI_NOT_STARTED;
  if (!EFI_ERROR(Load)) {
    Start = gBS->StartImage(Image, NULL, NULL);
  } else if (Image != NULL) {
    gBS->UnloadImage(Image);
  }
  UnicodeSPrint(mReport, sizeof mReport, u"\r\nPROBE load=0x%lX start=0x%lX\r\n", (UINT64)Load,
                (UINT64)Start);
  Print(mReport);
  return 0;
}

INTN EFIAPI ShellAppMain(IN UINTN Argc, IN CHAR16 **Argv) {
  if (Argc >= 2 && IsWord(Argv[1], u"-read")) {
    return ReadInput(Argc, Argv);
  }
  if (Argc >= 2 && IsWord(Argv[1], u"-load")) {
    return LoadFromTheTop(Argc, Argv);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  BOOLEAN FromTop = Argc >= 2 && IsWord(Argv[1], u"-top");
  UINTN Attribute = (UINTN)Out->Mode->Attribute;
  if (Argc < 3 || (!FromTop && !ParseAttribute(Argv[1], &Attribute))) {
    Print(u"usage: VelmoraProbe ATTRIBUTE|-top COMMAND [ARGUMENT...]\r\n");
    return 2;
  }
  if (gEfiShellProtocol == NULL) {
    Print(u"VelmoraProbe: no UEFI Shell 2.0 protocol to run the command with\r\n");
    return 2;
  }
  if (!JoinCommandLine(Argc, Argv)) {
    Print(u"VelmoraProbe: the command line is too long\r\n");
    return 2;
  }

  CONST INT32 StartAttribute = Out->Mode->Attribute;
  Out->SetAttribute(Out, Attribute);
  EFI_HANDLE Parent = FromTop ? TopmostAncestor() : gImageHandle;
  // Stays so if the shell never got as far as starting the command.
  EFI_STATUS CommandStatus = EFI_NOT_STARTED;
  CONST EFI_STATUS ExecuteStatus =
      gEfiShellProtocol->Execute(&Parent, mCommandLine, NULL, &CommandStatus);
  // Read before anything of the probe's own reaches the console.
  CONST INT32 AttributeAfter = Out->Mode->Attribute;
  CONST INT32 Column = Out->Mode->CursorColumn;
  CONST INT32 Row = Out->Mode->CursorRow;

  Out->SetAttribute(Out, (UINTN)StartAttribute);
  UnicodeSPrint(mReport, sizeof mReport,
                u"\r\nPROBE execute=0x%lX status=0x%lX attribute=0x%02X cursor=%d,%d\r\n",
                (UINT64)ExecuteStatus, (UINT64)CommandStatus, (UINT32)AttributeAfter, Column, Row);
  Print(mReport);
  return EFI_ERROR(ExecuteStatus) ? 1 : 0;
}
