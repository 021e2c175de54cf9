// ReadModelFile: the whole content of a model-related data file (takes, motion, movie and
// camera-animation data), read once into memory so the parsers can check every count
// against the bytes actually present. Safe from any thread; the caller owns the bytes.
#pragma once

#include <cstdint>
#include <vector>

// False when the file cannot be opened or read completely; `out` is then left empty.
bool ReadModelFile(const char* fileName, std::vector<std::uint8_t>& out);
