// GDI stand-in on FreeType and fontconfig: fonts, glyph outlines, text metrics, DIB sections, TextOutA.
// Font faces are resolved through fontconfig with the rule the program ships (the Windows Japanese
// faces map to a Japanese gothic font); text arrives in CP932. Objects belong to their creator; any
// thread may call these functions, one thread at a time per DC (as on the original platform). The
// font engine behind them is guarded by one internal lock.
#pragma once

#include "platform/win32_types.h"

using COLORREF = DWORD;
#define RGB(r, g, b)                                                                             \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

// CreateFontA arguments.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_NORMAL 400
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE (0 << 4)
#define FF_ROMAN (1 << 4)
#define FF_SWISS (2 << 4)
#define FF_MODERN (3 << 4)

// GetGlyphOutlineA formats and its failure value.
#define GGO_METRICS 0
#define GGO_BITMAP 1
#define GGO_NATIVE 2
#define GGO_GRAY2_BITMAP 4
#define GGO_GRAY4_BITMAP 5
#define GGO_GRAY8_BITMAP 6
#define GDI_ERROR 0xFFFFFFFFu

// Background modes.
#define TRANSPARENT 1
#define OPAQUE 2

// DIB sections.
#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0

struct FIXED {
  WORD fract;
  SHORT value;
};
struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};
using LPMAT2 = MAT2*;

struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;  // black box's upper-left corner, relative to the pen on the baseline (y up)
  SHORT gmCellIncX;
  SHORT gmCellIncY;
};
using LPGLYPHMETRICS = GLYPHMETRICS*;

struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPTEXTMETRICA = TEXTMETRICA*;

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: top-down rows
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
// With BI_BITFIELDS the three colour masks follow the header where bmiColors starts.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// Device contexts. GetDC gives a DC that carries a selected font but has no pixels of its own;
// memory DCs draw into the DIB section selected into them.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
// Fonts and bitmaps are GDI objects; these overloads stand for the platform's implicit conversion.
inline HGDIOBJ ToGdiObject(HFONT font) { return reinterpret_cast<HGDIOBJ>(font); }
inline HGDIOBJ ToGdiObject(HBITMAP bitmap) { return reinterpret_cast<HGDIOBJ>(bitmap); }
inline HGDIOBJ SelectObject(HDC hdc, HFONT font) { return SelectObject(hdc, ToGdiObject(font)); }
inline HGDIOBJ SelectObject(HDC hdc, HBITMAP bitmap) { return SelectObject(hdc, ToGdiObject(bitmap)); }
inline BOOL DeleteObject(HFONT font) { return DeleteObject(ToGdiObject(font)); }
inline BOOL DeleteObject(HBITMAP bitmap) { return DeleteObject(ToGdiObject(bitmap)); }

// A positive height is the cell height (ascent + descent), a negative one the em height.
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName);
BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics);
// code: a one-byte character, or lead << 8 | trail for a two-byte one. Grey formats write rows padded
// to 4 bytes; GGO_GRAY4_BITMAP levels run 0..16. With no buffer the needed size is returned.
DWORD GetGlyphOutlineA(HDC hdc, UINT code, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize, LPVOID buffer,
                       const MAT2* matrix);

// Only 32-bit DIB sections (BI_RGB or BI_BITFIELDS) are made; other depths fail with null.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);

COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
// Draws into the DC's selected DIB section, clipped to it; the cell's top-left corner is (x, y).
// Written pixels get alpha byte 0, as GDI leaves them.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length);
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size);

// CharNextA (CP932 character stepping) is declared with the kernel text functions.
