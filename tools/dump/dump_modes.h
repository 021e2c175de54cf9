// The modes of the dump tool, one per file kind. Each takes the arguments after its mode word,
// prints to standard output and returns the process exit code.
#pragma once

int DumpMesh(int argc, char** argv);
void PrintMeshUsage();
