// The program whose console output the fixtures beside this file are: it
// drives the text console directly, with no library, so the bytes are the
// firmware terminal's own answer to each call. Each "[firmware cursor C,R
// attribute A]" it prints is the console's own Mode read just before.
//
// colours-and-motion.bin: built as is, run from the shell with the usual
//   machine (graphics and serial console). The console's Mode is then the
//   graphics console's 100x31 one, so the reports after a wrap name the
//   graphics console's cursor, not the 80-column serial terminal's.
// serial-only.bin: built with -DSERIAL_ONLY, run with no graphics card
//   (velmora-qemu --no-graphics), so the serial terminal (80x50) is the only
//   console and the reports name its own cursor.
// Each fixture is the serial bytes from the end of the shell's startup
// countdown up to the echo that followed the program; shell-start.bin is the
// bytes of the same boot up to the end of that countdown.
//
// Built by hand:
//   clang++ --target=i686-unknown-windows -std=c++20 -ffreestanding \
//     -fno-stack-protector -mno-stack-arg-probe -fno-exceptions -fno-rtti \
//     -I Kit/Include [-DSERIAL_ONLY] -c TerminalFixture.cpp -o f.obj
//   lld-link /subsystem:efi_application /entry:FixtureMain /machine:x86 \
//     /nodefaultlib f.obj /out:TerminalFixture.efi
// and captured with
//   velmora-qemu run --quiet [--no-graphics] --efi TerminalFixture.efi \
//     --serial-log capture.bin
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mOut;

static VOID Print(CONST CHAR16 *Text) { mOut->OutputString(mOut, Text); }

static VOID PrintHex2(UINTN Value) {
  CHAR16 Digits[3] = {u"0123456789ABCDEF"[(Value >> 4) & 15], u"0123456789ABCDEF"[Value & 15], 0};
  Print(Digits);
}

static VOID PrintDecimal(UINTN Value) {
  CHAR16 Digits[12];
  UINTN Index = 11;
  Digits[Index] = 0;
  do {
    Digits[--Index] = (CHAR16)(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(&Digits[Index]);
}

static VOID Report() {
  UINTN Attribute = (UINTN)mOut->Mode->Attribute;
  UINTN Column = (UINTN)mOut->Mode->CursorColumn;
  UINTN Row = (UINTN)mOut->Mode->CursorRow;
  mOut->SetAttribute(mOut, EFI_LIGHTGRAY);
  Print(u"[firmware cursor ");
  PrintDecimal(Column);
  Print(u",");
  PrintDecimal(Row);
  Print(u" attribute ");
  PrintHex2(Attribute);
  Print(u"]");
}

typedef EFI_STATUS(EFIAPI *CLEAR_SCREEN)(IN EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

static VOID ClearScreen() { ((CLEAR_SCREEN)mOut->ClearScreen)(mOut); }

extern "C" EFI_STATUS EFIAPI FixtureMain(IN EFI_HANDLE ImageHandle,
                                         IN EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mOut = SystemTable->ConOut;
#ifdef SERIAL_ONLY
  ClearScreen();
  // A row of exactly 80 characters, then CR LF.
  mOut->SetCursorPosition(mOut, 0, 10);
  Print(u"0123456789012345678901234567890123456789012345678901234567890123456789012345678|");
  Print(u"\r\nX");
  Report();
  mOut->SetCursorPosition(mOut, 0, 47);
  Print(u"row47\r\nrow48\r\nrow49\r\nscrolled");
  Report();
  Print(u"\r\n");
  mOut->SetCursorPosition(mOut, 76, 49);
  Print(u"WRAP-AT-BOTTOM");
  Report();
#else
  mOut->SetAttribute(mOut, EFI_LIGHTGRAY);
  ClearScreen();
  // Every attribute, as its own hex number, at (3 * foreground, 1 + background).
  for (UINTN Background = 0; Background < 8; Background++) {
    for (UINTN Foreground = 0; Foreground < 16; Foreground++) {
      mOut->SetAttribute(mOut, EFI_TEXT_ATTR(Foreground, Background));
      mOut->SetCursorPosition(mOut, Foreground * 3, 1 + Background);
      PrintHex2(EFI_TEXT_ATTR(Foreground, Background));
    }
  }
  mOut->SetAttribute(mOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  mOut->SetCursorPosition(mOut, 76, 11);
  Print(u"WRAPPED-TEXT");
  Report();
  mOut->SetCursorPosition(mOut, 0, 14);
  Print(u"80-columns-exactly:............................................................|");
  Print(u"\r\nafter");
  Report();
  mOut->SetCursorPosition(mOut, 0, 18);
  Print(u"carriage\rCR\r\nline feed\nLF\r\nback\b\bBS");
  Report();
  mOut->SetCursorPosition(mOut, 10, 22);
  mOut->SetAttribute(mOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_RED));
  ClearScreen();
  Print(u"cleared");
  Report();
  mOut->SetAttribute(mOut, EFI_LIGHTGRAY);
  ClearScreen();
  mOut->SetCursorPosition(mOut, 5, 5);
#endif
  return EFI_SUCCESS;
}
