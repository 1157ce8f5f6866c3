/* Reads lines "FROM<TAB>input<TAB>TO" and writes the platform's answer to
   VariantChangeTypeEx(out, in, 0x0409, 0, TO) as a row of conversions.tsv. */
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Names are matched exactly, including case, for both the source and the target column. */
static const struct { const char *name; VARTYPE vt; } kTypes[] = {
  {"EMPTY", VT_EMPTY}, {"NULL", VT_NULL}, {"I1", VT_I1}, {"UI1", VT_UI1}, {"I2", VT_I2}, {"UI2", VT_UI2},
  {"I4", VT_I4}, {"UI4", VT_UI4}, {"I8", VT_I8}, {"UI8", VT_UI8}, {"INT", VT_INT}, {"UINT", VT_UINT},
  {"R4", VT_R4}, {"R8", VT_R8}, {"CY", VT_CY}, {"DATE", VT_DATE}, {"BSTR", VT_BSTR}, {"BOOL", VT_BOOL},
  {"ERROR", VT_ERROR}, {"DECIMAL", VT_DECIMAL}};

/* An unknown name ends the whole run with exit code 2 instead of skipping the line, so a misspelt
   type cannot pass as a row that is merely absent. */
static VARTYPE TypeOf(const char *name) {
  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i)
    if (!strcmp(kTypes[i].name, name)) return kTypes[i].vt;
  fprintf(stderr, "unknown type %s\n", name);
  exit(2);
}

/* Gathers the digits into one integer and counts those after the point as the scale: "-12.50"
   becomes sign negative, 1250 and scale 2, with the trailing zero kept. Every character other than
   '-' and '.' is taken for a digit, so the text must be plain decimal, within the 96 bits and 28
   decimal places a DECIMAL can hold. */
static void DecimalFromText(const char *text, DECIMAL *d) {
  unsigned __int128 m = 0;
  int fraction = 0;
  memset(d, 0, sizeof *d);
  for (; *text; ++text) {
    if (*text == '-') d->sign = DECIMAL_NEG;
    else if (*text == '.') fraction = 1;
    else { m = m * 10 + (unsigned)(*text - '0'); if (fraction) ++d->scale; }
  }
  d->Hi32 = (ULONG)(m >> 64);
  d->Lo64 = (ULONGLONG)m;
}

/* Collects the digits lowest first, then writes them in reverse with the point in front of the
   last `scale` digits. Zeros at the end of the fraction are dropped, so 1250 with scale 2 reads
   "12.5" and results that differ only in scale look the same. */
static void DecimalToText(const DECIMAL *d, char *out) {
  unsigned __int128 m = ((unsigned __int128)d->Hi32 << 64) | d->Lo64;
  char digits[64];
  int n = 0;
  /* The do loop gives zero its one digit. The padding after it guarantees a digit before the
     point: 5 with scale 2 becomes "0.05". */
  do { digits[n++] = (char)('0' + (int)(m % 10)); m /= 10; } while (m);
  while (n <= d->scale) digits[n++] = '0';
  char *p = out;
  if (d->sign & DECIMAL_NEG) *p++ = '-';
  for (int i = n - 1; i >= 0; --i) {
    *p++ = digits[i];
    if (i == d->scale && i != 0) *p++ = '.';
  }
  *p = 0;
  /* Only a fraction is trimmed, so a whole 100 keeps its zeros. The point stops the loop and then
     goes too, turning "3.00" into "3". */
  if (d->scale) {
    while (p[-1] == '0') *--p = 0;
    if (p[-1] == '.') *--p = 0;
  }
}

int main(void) {
  char line[1024];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0] || line[0] == '#') continue;
    /* strtok takes a run of tabs as one separator, so a line with an empty input has too few
       fields and is skipped. EMPTY and NULL therefore need some filler text as input. */
    char *from = strtok(line, "\t"), *input = strtok(NULL, "\t"), *to = strtok(NULL, "\t");
    if (!from || !input || !to) continue;
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    VARTYPE vt = TypeOf(from);
    switch (vt) {
      case VT_BSTR: {
        WCHAR wide[512];
        /* With length -1 the count includes the terminator, which SysAllocStringLen adds by
           itself; hence n - 1. */
        int n = MultiByteToWideChar(CP_UTF8, 0, input, -1, wide, 512);
        src.bstrVal = SysAllocStringLen(wide, n - 1);
        break;
      }
      case VT_I1: src.cVal = (CHAR)_strtoi64(input, NULL, 10); break;
      case VT_UI1: src.bVal = (BYTE)_strtoui64(input, NULL, 10); break;
      case VT_I2: src.iVal = (SHORT)_strtoi64(input, NULL, 10); break;
      case VT_UI2: src.uiVal = (USHORT)_strtoui64(input, NULL, 10); break;
      case VT_I4: case VT_INT: src.lVal = (LONG)_strtoi64(input, NULL, 10); break;
      case VT_UI4: case VT_UINT: src.ulVal = (ULONG)_strtoui64(input, NULL, 10); break;
      case VT_I8: src.llVal = _strtoi64(input, NULL, 10); break;
      case VT_UI8: src.ullVal = _strtoui64(input, NULL, 10); break;
      case VT_R4: src.fltVal = strtof(input, NULL); break;
      case VT_R8: case VT_DATE: src.dblVal = strtod(input, NULL); break;
      case VT_CY: src.cyVal.int64 = _strtoi64(input, NULL, 10); break;
      /* The number is stored as it is, so values other than 0 and -1 can be tried too. */
      case VT_BOOL: src.boolVal = (VARIANT_BOOL)atoi(input); break;
      case VT_DECIMAL: DecimalFromText(input, &src.decVal); break;
    }
    /* The type must be set after the value: decVal overlays the whole VARIANT, and the memset in
       DecimalFromText clears vt with it. */
    src.vt = vt;
    VARTYPE target = TypeOf(to);
    HRESULT hr = VariantChangeTypeEx(&dst, &src, 0x0409, 0, target);
    /* Stays "-" when the conversion fails; the row then tells its story through the HRESULT. */
    char result[256] = "-";
    if (SUCCEEDED(hr)) {
      /* Goes by the type that came back, not the one requested, so a difference between them is
         not hidden. */
      switch (dst.vt) {
        case VT_I1: sprintf(result, "%d", (int)dst.cVal); break;
        case VT_UI1: sprintf(result, "%u", dst.bVal); break;
        case VT_I2: sprintf(result, "%d", dst.iVal); break;
        case VT_UI2: sprintf(result, "%u", dst.uiVal); break;
        case VT_I4: case VT_INT: sprintf(result, "%ld", (long)dst.lVal); break;
        case VT_UI4: case VT_UINT: sprintf(result, "%lu", (unsigned long)dst.ulVal); break;
        case VT_I8: sprintf(result, "%lld", (long long)dst.llVal); break;
        case VT_UI8: sprintf(result, "%llu", (unsigned long long)dst.ullVal); break;
        /* 9 significant digits identify a float uniquely, and the 17 used below do so for a
           double. */
        case VT_R4: sprintf(result, "%.9g", (double)dst.fltVal); break;
        case VT_R8: case VT_DATE: sprintf(result, "%.17g", dst.dblVal); break;
        case VT_CY: sprintf(result, "%lld", (long long)dst.cyVal.int64); break;
        case VT_BOOL: sprintf(result, "%d", dst.boolVal); break;
        case VT_DECIMAL: strcpy(result, "dec:"); DecimalToText(&dst.decVal, result + 4); break;
        case VT_BSTR: {
          char narrow[240];
          WideCharToMultiByte(CP_UTF8, 0, dst.bstrVal, -1, narrow, sizeof narrow, NULL, NULL);
          sprintf(result, "\"%s\"", narrow);
          break;
        }
        default: sprintf(result, "vt %d", dst.vt);
      }
    }
    printf("%s\t%s\t%s\t0x%08lx\t%s\n", from, input, to, (unsigned long)hr, result);
    VariantClear(&dst);
    VariantClear(&src);
  }
  return 0;
}
