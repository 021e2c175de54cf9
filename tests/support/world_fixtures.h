// Writers of the World's table files for tests and the demo data: the time-of-day table, the
// map-point table and the camera parameter file, each a CSV text built from a compact list.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct TimeRow {
  std::string start;  // "D:HH"
  // skyTexture names the hour's tone curve (the frame blends it with the next row's); texture the
  // hour's environment texture.
  std::string lightFile, skyTexture, lightMapName, texture;
};
std::string TimeTableCsv(const std::vector<TimeRow>& rows);

// One map point a row: name, x, y, z, radius, direction, kind, tag (numbers as text, so that a
// row can carry a decimal or leave columns out).
using PointRow = std::vector<std::string>;
std::string MapPointCsv(const std::vector<PointRow>& rows);

// Up to three rows of ten integers: field of view (degrees), height, distance, pitch, minimum and
// maximum pitch, rate (× 1000), side offset, near and far planes.
using CameraRow = std::vector<int>;
std::string CameraCsv(const std::vector<CameraRow>& rows);

}  // namespace test_support
