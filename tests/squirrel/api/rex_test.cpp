// The regular-expression engine on its own: search results, captures, compile errors, and that a
// counted text is never read past its end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sqstdstring.h"

namespace {

struct RexDeleter {
  void operator()(SQRex* r) const { sqstd_rex_free(r); }
};
using RexPtr = std::unique_ptr<SQRex, RexDeleter>;

RexPtr Compile(const char* pattern, const char** error = nullptr) {
  const char* e = nullptr;
  RexPtr r(sqstd_rex_compile(pattern, &e));
  if (error) *error = e;
  return r;
}

// "b-e" for the first match in text, "none" when there is none.
std::string Search(const char* pattern, const std::string& text) {
  RexPtr r = Compile(pattern);
  if (!r) return "compile error";
  const char *b, *e;
  if (!sqstd_rex_searchrange(r.get(), text.data(), text.data() + text.size(), &b, &e)) return "none";
  return std::to_string(b - text.data()) + "-" + std::to_string(e - text.data());
}

TEST(Rex, SearchResults) {
  struct Case {
    const char *pattern, *text, *expected;
  } cases[] = {
      {"[a-z]+", "123 hello 456", "4-9"},
      {"a.*b", "axbxb", "0-3"},  // a repetition stops where the next element first matches
      {"a.*", "axbxb", "0-5"},
      {"x{2,3}", "axxxxb", "1-4"},
      {"x{2}", "axxxxb", "1-3"},
      {"x{2,}", "axxxxb", "1-5"},
      {"colou?r", "my color", "3-8"},
      {"^abc", "xabc", "none"},
      {"c$", "abc", "2-3"},
      {"a|b", "zzb", "2-3"},
      {"(?:ab)+", "xababab", "1-7"},
      {"*a", "x*a", "1-3"},   // a leading quantifier is a literal
      {"a*?", "aa?", "0-3"},  // `*?` is `*` then a literal `?`
      {"\\d+", "ab 0042 cd", "3-7"},
      {"\\D\\W", "1a-", "1-3"},
      {"[\\d.]+", "v1.25x", "1-5"},
      {"[^a-c]", "abcd", "3-4"},
      {"\\bab", "ab xab", "0-2"},   // the text's ends count as spaces
      {"\\bab", "xab ab", "none"},  // inside the text the gap after the current character is tested
      {"ab\\b", "xab ab", "1-3"},
      {"[z-a]", "mza", "none"},  // a reversed range is accepted and matches nothing
      {"a*a", "aaa", "0-2"},     // the look-ahead comes after each element taken
      {"a[^c]*b", "abab", "0-4"},
      {"b^", "ab^", "1-3"},  // `^` is an anchor only at the start of the pattern
      {"^$", "", "none"},    // a match starts on a character of the text
      {"\\Bab", "ab xab", "4-6"},
      {"a.", "a", "none"},  // `.` never matches past the text
      {"a[^x]", "a", "none"},
      {"\\t\\n", "a\t\n", "1-3"},
      {"\\.", "a.b", "1-2"},
      {"(a|ab)c", "abc", "none"},  // an alternative that matched is not retried
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
}

// Each capture as "b-e", unmatched groups as "0-0" (as the script API reports them).
std::vector<std::string> Captures(const char* pattern, const std::string& text) {
  RexPtr r = Compile(pattern);
  std::vector<std::string> out;
  const char *b, *e;
  if (!r || !sqstd_rex_searchrange(r.get(), text.data(), text.data() + text.size(), &b, &e)) return out;
  for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(r.get()); ++i) {
    SQRexMatch m;
    EXPECT_TRUE(sqstd_rex_getsubexp(r.get(), i, &m));
    long mb = m.begin ? m.begin - text.data() : 0;
    out.push_back(std::to_string(mb) + "-" + std::to_string(m.begin ? mb + m.len : 0));
  }
  return out;
}

TEST(Rex, Captures) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Captures("(a)(b)", "zab"), (V{"1-3", "1-2", "2-3"}));
  EXPECT_EQ(Captures("(\\d+)-(\\d+)", "tel 12-345"), (V{"4-10", "4-6", "7-10"}));
  EXPECT_EQ(Captures("(x)?y", "y"), (V{"0-1", "0-0"}));
  // A group right after a repetition is matched by its look-ahead and stays unrecorded.
  EXPECT_EQ(Captures("([a-z]+)([0-9]+)", "xx abc123 yy"), (V{"3-9", "3-6", "0-0"}));
  EXPECT_EQ(Captures("((a)b)c", "abc"), (V{"0-3", "0-2", "0-1"}));
  // A failed search leaves no stale captures behind.
  RexPtr r = Compile("(a)b");
  std::string hit = "ab", miss = "xx";
  EXPECT_TRUE(sqstd_rex_searchrange(r.get(), hit.data(), hit.data() + 2, nullptr, nullptr));
  EXPECT_FALSE(sqstd_rex_searchrange(r.get(), miss.data(), miss.data() + 2, nullptr, nullptr));
  SQRexMatch m;
  ASSERT_TRUE(sqstd_rex_getsubexp(r.get(), 1, &m));
  EXPECT_EQ(m.begin, nullptr);
  EXPECT_FALSE(sqstd_rex_getsubexp(r.get(), 2, &m));
  EXPECT_FALSE(sqstd_rex_getsubexp(r.get(), -1, &m));
}

TEST(Rex, WholeMatch) {
  RexPtr r = Compile("[a-z]+");
  EXPECT_TRUE(sqstd_rex_match(r.get(), "abc"));
  EXPECT_FALSE(sqstd_rex_match(r.get(), "abc1"));
  EXPECT_FALSE(sqstd_rex_match(r.get(), ""));
  EXPECT_EQ(sqstd_rex_getsubexpcount(Compile("(a)(b(c))").get()), 4);
}

TEST(Rex, CompileErrors) {
  struct Case {
    const char *pattern, *error;
  } cases[] = {
      {"(abc", "expected paren"},
      {"[]", "empty class"},
      {"[^]", "empty class"},
      {"[abc", "letter expected"},
      {"[a-]", "letter expected"},
      {"()", "expected paren"},
      {"x(a|)y", "expected paren"},
      {"(?x)", "expected paren"},
      {"(", "letter expected"},
      {"a**", "unexpected character"},
      {"a||b", "unexpected character"},
      {"|a", "unexpected character"},
      {"a|", "unexpected character"},
      {"", "unexpected character"},
      {"a)", "unexpected character"},
      {"a\tb", "letter expected"},
      {"caf\xc3\xa9", "letter expected"},
      {"ab\\", "letter expected"},
      {"a{x}", "number expected"},
      {"a{2", ", or } expected"},
      {"a{2,3", "expected paren"},
      {"a{3,2}", "invalid repetition count"},
  };
  for (const Case& c : cases) {
    const char* error = nullptr;
    EXPECT_EQ(Compile(c.pattern, &error), nullptr) << c.pattern;
    ASSERT_NE(error, nullptr) << c.pattern;
    EXPECT_STREQ(error, c.error) << c.pattern;
  }
  // Escaped, the same bytes are ordinary characters.
  EXPECT_EQ(Search("a\\\tb", "xa\tb"), "1-4");
  EXPECT_EQ(Search("caf\\\xc3\\\xa9", "caf\xc3\xa9"), "0-5");
}

TEST(Rex, HostilePatternsAreBounded) {
  std::string deep(5000, '(');
  deep += "a";
  deep += std::string(5000, ')');
  const char* error = nullptr;
  EXPECT_EQ(Compile(deep.c_str(), &error), nullptr);
  EXPECT_STREQ(error, "too many nested groups");
  // A long chain of repetitions fails the match instead of exhausting the stack.
  std::string chain;
  for (int i = 0; i < 1000; ++i) chain += "a?";
  RexPtr r = Compile(chain.c_str());
  ASSERT_NE(r, nullptr);
  std::string text = "b";
  sqstd_rex_searchrange(r.get(), text.data(), text.data() + 1, nullptr, nullptr);
}

TEST(Rex, CountedTextIsNotReadPastItsEnd) {
  // The text sits at the very end of a heap block with no terminator: a read past it is caught by ASan.
  auto block = std::make_unique<char[]>(3);
  std::memcpy(block.get(), "abc", 3);
  RexPtr r = Compile("c.*$");
  const char *b, *e;
  ASSERT_TRUE(sqstd_rex_searchrange(r.get(), block.get(), block.get() + 3, &b, &e));
  EXPECT_EQ(b - block.get(), 2);
  EXPECT_EQ(e - block.get(), 3);
  RexPtr any = Compile("[^x]\\b\\w");
  EXPECT_FALSE(sqstd_rex_searchrange(any.get(), block.get(), block.get() + 3, &b, &e));
}

}  // namespace
