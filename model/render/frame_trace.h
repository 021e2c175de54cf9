// A record of what a frame render did, in order: every render-target and depth-stencil bind, every
// clear and every pass draw. Tests install one to compare a frame's sequence; with none installed
// the frame records nothing.
#pragma once

#include <string>
#include <vector>

struct FrameTrace {
  std::vector<std::string> events;
};

FrameTrace* GetFrameTrace();
void SetFrameTrace(FrameTrace* trace);  // null: record nothing
