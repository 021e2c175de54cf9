// GDI stand-in on FreeType and fontconfig: fonts, glyph outlines, text metrics, DIB sections, TextOutA.
#pragma once

#include "platform/win32_types.h"
