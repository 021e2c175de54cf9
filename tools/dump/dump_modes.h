// The modes of the dump tool, one per file kind. Each takes the arguments after its mode word,
// prints to standard output and returns the process exit code.
#pragma once

#include <cstdio>

int DumpMesh(int argc, char** argv);
void PrintMeshUsage();
int DumpTake(int argc, char** argv);
// The same printing to `out` (tests).
int DumpTakeTo(int argc, char** argv, FILE* out);
void PrintTakeUsage();
