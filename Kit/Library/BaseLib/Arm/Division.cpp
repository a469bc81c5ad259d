// Division for 32-bit Arm. The Thumb target that writes PE images divides
// through these helpers, as the Windows run-time library names them: the
// divisor comes first, the dividend second, and only the quotient is read
// back (the compiler works out a remainder itself). It checks for a zero
// divisor before the call. A firmware image links no run-time library, so
// the kit brings them; the cores UEFI firmware runs on need not have a
// divide instruction. Each is marked used: the calls are written by the
// code generator after link-time optimisation, which would otherwise drop
// the helpers as unreferenced.
#include <Uefi.h>

extern "C" {

__attribute__((used)) UINT64 __rt_udiv64(UINT64 Divisor, UINT64 Dividend) {
  // One quotient bit per step, from the top. The partial remainder is never
  // more than the dividend's bits shifted in so far, so it cannot overflow.
  UINT64 Quotient = 0;
  UINT64 Remainder = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    Remainder = (Remainder << 1) | ((Dividend >> Bit) & 1);
    if (Remainder >= Divisor) {
      Remainder -= Divisor;
      Quotient |= (UINT64)1 << Bit;
    }
  }
  return Quotient;
}

__attribute__((used)) INT64 __rt_sdiv64(INT64 Divisor, INT64 Dividend) {
  // Magnitudes in unsigned arithmetic, where the most negative value has
  // one as well; the quotient is negative when exactly one of them is.
  const UINT64 DivisorMagnitude = Divisor < 0 ? 0 - (UINT64)Divisor : (UINT64)Divisor;
  const UINT64 DividendMagnitude = Dividend < 0 ? 0 - (UINT64)Dividend : (UINT64)Dividend;
  const UINT64 Quotient = __rt_udiv64(DivisorMagnitude, DividendMagnitude);
  return (INT64)((Divisor < 0) != (Dividend < 0) ? 0 - Quotient : Quotient);
}

__attribute__((used)) UINT32 __rt_udiv(UINT32 Divisor, UINT32 Dividend) {
  return (UINT32)__rt_udiv64(Divisor, Dividend);
}

__attribute__((used)) INT32 __rt_sdiv(INT32 Divisor, INT32 Dividend) {
  return (INT32)__rt_sdiv64(Divisor, Dividend);
}

} // extern "C"
