/*
 * Writes a movie description from a fixture, parses it into a MovieData and checks each field, the
 * refusal of versions other than 1, and damaged input. ParseMovieData handles the version and the
 * body together, while Read is given the version by its caller and checks it again. A refused
 * version leaves the record as it was, and a successful parse replaces what the record held.
 */
#include <gtest/gtest.h>

#include "model/anim/movie_data.h"
#include "sweep.h"
#include "tests/support/anim_fixtures.h"

namespace {

MovieFixture TwoActors() {
  MovieFixture m;
  m.cameraAnimationFile = "data/movie/cut01.cam";
  m.auxWord = 77;
  m.auxName = "aux";
  m.pointName = "point01";
  m.entries = {{"hero", {"x"}, {"hero_a.tak", "hero_b.tak"}}, {"npc", {}, {}}};
  // The keys are out of order and one is repeated, so the three pairs written here become two map
  // entries.
  m.properties = {{"b", "1"}, {"a", "first"}, {"a", "second"}};
  return m;
}

bool Parse(MovieData& data, const std::vector<std::uint8_t>& b) { return ParseMovieData(data, b.data(), b.size()); }

}  // namespace

TEST(MovieData, ReadsEveryField) {
  MovieData data;
  ASSERT_TRUE(Parse(data, WriteMovieFixture(TwoActors())));
  EXPECT_EQ(data.cameraAnimationFile, "data/movie/cut01.cam");
  EXPECT_EQ(data.auxWord, 77u);
  EXPECT_EQ(data.auxName, "aux");
  EXPECT_EQ(data.pointName, "point01");
  ASSERT_EQ(data.entries.size(), 2u);
  EXPECT_EQ(data.entries[0].modelName, "hero");
  EXPECT_EQ(data.entries[0].auxNames, std::vector<std::string>{"x"});
  EXPECT_EQ(data.entries[0].takeFileNames, (std::vector<std::string>{"hero_a.tak", "hero_b.tak"}));
  EXPECT_TRUE(data.entries[1].takeFileNames.empty());
  // A key given twice keeps the later value.
  EXPECT_EQ(data.properties, (std::map<std::string, std::string>{{"a", "second"}, {"b", "1"}}));

  MovieFixture empty = TwoActors();
  empty.entries.clear();
  empty.properties.clear();
  // Parsing into the record that was filled above shows that the old entries and properties are
  // replaced, not added to.
  ASSERT_TRUE(Parse(data, WriteMovieFixture(empty)));
  EXPECT_TRUE(data.entries.empty());
  EXPECT_EQ(data.cameraAnimationFile, "data/movie/cut01.cam");
  EXPECT_EQ(data.pointName, "point01");
}

TEST(MovieData, OnlyVersionOneIsRead) {
  for (std::uint32_t v : {0u, 2u}) {
    auto f = TwoActors();
    f.version = v;
    MovieData data;
    data.pointName = "kept";
    EXPECT_FALSE(Parse(data, WriteMovieFixture(f))) << v;
    EXPECT_EQ(data.pointName, "kept");
  }
  MovieData data;
  LeBytes body;
  body.Str("").U32(0).Str("").Str("").U32(0).U32(0);
  BoundedReader r(body.Data(), body.Size());
  EXPECT_FALSE(data.Read(r, 2));
  // The position is still 0: Read refuses the version before it consumes the first field.
  EXPECT_EQ(r.Position(), 0u);
  EXPECT_FALSE(LoadMovieData(data, nullptr));
  EXPECT_FALSE(LoadMovieData(data, "/nonexistent/movie.dat"));
}

TEST(MovieData, DamagedFilesFailCleanly) {
  SweepFixture(WriteMovieFixture(TwoActors()), [](const std::vector<std::uint8_t>& b) {
    // Each variant gets a fresh record, so its result depends on its bytes alone.
    MovieData data;
    return Parse(data, b);
  });
}
