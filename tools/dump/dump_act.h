// The "act" mode of the dump tool: prints an Act document's tree (layers with their keys, timelines
// and scripts, then the resources) so that an artist can check what a file holds.
#pragma once

#include <cstdio>

// Prints the Act file to out; 0, or 1 (with a line on err) when the file cannot be read.
int DumpActFile(const char* fileName, std::FILE* out, std::FILE* err);
