/* Writes how msvcrt's printf formats doubles with "%.3f" / "%.1f" and how its
   wcstod reads texts, as rows "printf<TAB>format<TAB>value<TAB>text" (value in
   C99 hexadecimal) and "wcstod<TAB>text<TAB>value<TAB>characters read". The
   functions are taken from msvcrt.dll itself, not from the compiler's
   runtime. */
#include <windows.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

/* GetProcAddress returns an untyped pointer, so these signatures and the calling convention must
   match the exports of the DLL. */
typedef int(__cdecl *snprintf_fn)(char *, size_t, const char *, ...);
typedef double(__cdecl *wcstod_fn)(const wchar_t *, wchar_t **);

int main(void) {
  HMODULE crt = LoadLibraryA("msvcrt.dll");
  snprintf_fn crt_snprintf = (snprintf_fn)GetProcAddress(crt, "_snprintf");
  wcstod_fn crt_wcstod = (wcstod_fn)GetProcAddress(crt, "wcstod");
  /* Some values are exact ties in binary, such as 0.0625 at three places or 0.25 at one, and show
     the rounding rule. Others, such as 0.0015, have no exact binary form and only lie close to a
     tie. */
  static const double values[] = {
      -20.0625, 0.0625, 0.0005, 0.0015, 0.0025, 1.0005, 2.5, -2.5, 0.25, -0.25, 0.05, 0.15, -45.25, -45.26,
      1.5, 1e21, 123456789.0625, -0.0004, -0.0, 0.0, 1e-31, 3.14159, 1e300};
  static const char *formats[] = {"%.3f", "%.1f"};
  for (int f = 0; f < 2; ++f)
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
      /* Sized for 1e300, which needs 301 digits, the point and three decimals. _snprintf writes no
         terminator when the buffer is full. */
      char text[400];
      crt_snprintf(text, sizeof text, formats[f], values[i]);
      printf("printf\t%s\t%a\t%s\n", formats[f], values[i], text);
    }
  /* volatile keeps the compiler from folding the divisions, so they happen at run time. */
  volatile double zero = 0.0;
  /* Two NaNs with opposite sign bits, then both infinities. */
  const double specials[] = {zero / zero, -(zero / zero), 1.0 / zero, -1.0 / zero};
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < 4; ++i) {
      char text[64];
      crt_snprintf(text, sizeof text, formats[f], specials[i]);
      unsigned long long bits;
      /* The row carries the raw bits because NaNs that differ only in sign cannot be told apart by
         comparing values. */
      memcpy(&bits, &specials[i], sizeof bits);
      printf("printf\t%s\tbits:%016llx\t%s\n", formats[f], bits, text);
    }
  /* Literals such as L"\x00A0" L"7" are split because a hexadecimal escape would otherwise swallow
     the digit that follows. */
  static const wchar_t *texts[] = {
      L"1.5", L"  -2.25", L"nan", L"NAN", L"inf", L"-inf", L"infinity", L"INF", L"0x1p3", L"0x10", L"0X1A",
      L"1d3", L"1D-2", L"1e3", L"1E+2", L"2.5d", L"1d", L"1e", L"1e+", L".5", L"5.", L"+.5e1", L"-", L".", L"",
      L"abc", L"12abc", L"1,5", L"\x00A0" L"7", L"\t\n 8", L"1e400", L"-1e400", L"1e-400", L"0.1e-320",
      L"1.7976931348623157e308", L"1.7976931348623159e308", L"00012", L"1.2.3", L"3d+2", L"4D2x",
      L"\x2003" L"9", L"\x3000" L"9", L"\x0085" L"9", L"\x1680" L"9", L"\x200B" L"9", L"\x2028" L"9",
      L"\x202F" L"9", L"\xFEFF" L"9", L"\x205F" L"9", L"\x001C" L"9", L"1e-5d", L"-0", L"1e0400", L"0.0625"};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    wchar_t *end = NULL;
    /* When nothing can be read, `end` is set to the start of the text and the count printed below
       is 0. */
    const double value = crt_wcstod(texts[i], &end);
    /* The text with \t, \n and the characters beyond ASCII (\uXXXX) written as escapes. */
    char escaped[128];
    /* An escape takes up to six characters, so `escaped` bounds how long a text in the list may
       be. */
    char *out = escaped;
    for (const wchar_t *c = texts[i]; *c; ++c) {
      if (*c == L'\t') out += sprintf(out, "\\t");
      else if (*c == L'\n') out += sprintf(out, "\\n");
      else if (*c >= 0x80) out += sprintf(out, "\\u%04X", (unsigned)*c);
      else *out++ = (char)*c;
    }
    *out = 0;
    printf("wcstod\t%s\t%a\t%d\n", escaped, value, (int)(end - texts[i]));
  }
  return 0;
}
