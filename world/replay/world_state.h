// What a World holds after a pass, as named components of text, for runs that are compared pass by
// pass (replays): the World's own counters and states, the clock, the camera, every actor of every
// actor manager with its handle and placement, and every body of the dynamics world. Numbers are
// written exactly (floats with nine significant digits, whatever the thread's rounding mode), so
// equal texts mean equal states and a difference can be read. The entries of a component are
// separated by ';'. Call it from the thread that updates the World, between its updates.
#pragma once

#include <string>
#include <vector>

class World;

struct WorldStateComponent {
  std::string name;  // one word
  std::string text;  // one line
};

std::vector<WorldStateComponent> DescribeWorldState(World& world);
