// Graphics reaching into the 2D drawing above it.
#include "device/draw2d/mfont.h"
#include "platform/d3d9.h"
