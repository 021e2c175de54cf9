// Fixture writer for package archives and ".cv1" text, built from the format's own constants, with
// knobs to write damaged files (a header that lies, records that reach past the directory or the
// file). Used by the io tests and the package fuzz target's seeds; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct FixtureEntry {
  FixtureEntry(std::string n, std::string d, std::optional<std::uint32_t> s = {}, std::optional<std::uint32_t> o = {})
      : name(std::move(n)), data(std::move(d)), size(s), offset(o) {}
  std::string name;
  std::string data;
  std::optional<std::uint32_t> size;    // what the directory claims instead of data.size()
  std::optional<std::uint32_t> offset;  // what the directory claims instead of the real offset
};

struct FixturePackageOptions {
  std::optional<std::uint16_t> count;            // header entry count instead of the real one
  std::optional<std::uint32_t> directoryLength;  // header directory length instead of the real one
  std::uint32_t directoryPadding = 0;            // zero bytes after the records, inside the directory
  bool encipher = true;
};

// The bytes of a package file holding the entries in order (data scrambled, directory enciphered).
std::string BuildPackage(const std::vector<FixtureEntry>& entries, const FixturePackageOptions& options = {});
// ".cv1" form of plain text (the scramble is its own inverse).
std::string ScrambleCv1(std::string text);
// The first little-endian 32-bit word of bytes (0 when shorter than 4).
std::uint32_t FirstWord(const std::string& bytes);
