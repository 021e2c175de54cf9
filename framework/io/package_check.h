// The start-up test that the package files are this program's own: the first little-endian 32-bit
// word of package 00 and of package 01 must equal the set's identifying words (package_format.h).
// Called on the main thread before the packages are registered; readers are the caller's.
#pragma once

#include <cstdint>

#include "framework/io/file_reader.h"

// Reads four bytes from the reader's current position: true when all four arrived and form expected.
bool CheckPackageWord(CFileReader& reader, std::uint32_t expected);
// Package 00, then (only when it matched) package 01; both readers freshly opened plain readers.
bool CheckPackageSet(CFileReader& package00, CFileReader& package01);
// The same on the named files; false when either cannot be opened.
bool CheckPackageSet(const char* name00, const char* name01);
