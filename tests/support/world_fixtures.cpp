/*
 * Turns lists of rows into CSV text through one shared joiner, to which each public writer passes
 * a function that yields a row's cells.
 */
#include "support/world_fixtures.h"

namespace test_support {

namespace {
// Cells are joined unquoted, so none may contain a comma or line break. The cells "a" and "1"
// become "a,1" plus CR LF, and no rows give an empty string.
template <class Row, class F>
std::string Lines(const std::vector<Row>& rows, F&& fields) {
  std::string out;
  for (const Row& row : rows) {
    const std::vector<std::string> cells = fields(row);
    for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + cells[i];
    out += "\r\n";
  }
  return out;
}
}  // namespace

std::string TimeTableCsv(const std::vector<TimeRow>& rows) {
  return Lines(rows, [](const TimeRow& r) {
    // This order is the column order of the table.
    return std::vector<std::string>{r.start, r.lightFile, r.skyTexture, r.lightMapName, r.texture};
  });
}

std::string MapPointCsv(const std::vector<PointRow>& rows) {
  return Lines(rows, [](const PointRow& r) { return r; });
}

std::string CameraCsv(const std::vector<CameraRow>& rows) {
  return Lines(rows, [](const CameraRow& r) {
    std::vector<std::string> cells;
    for (int v : r) cells.push_back(std::to_string(v));
    return cells;
  });
}

}  // namespace test_support
