#include "scheduler/core/netlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "tests/support/testenv.h"

namespace core {
namespace {

// The plain exclusive-or both ways, of the same length, cut at 255 characters.
TEST(ScrambleCredential, IsAPlainXorBothWaysCutAt255Characters) {
  for (const std::string& text : {std::string(""), std::string("secret"), std::string("pässwörd\\\n"),
                                 std::string(255, 'x')}) {
    EXPECT_EQ(ScrambleCredential(text).size(), text.size());
    EXPECT_EQ(UnscrambleCredential(ScrambleCredential(text)), text);
    EXPECT_EQ(ScrambleCredential(ScrambleCredential(text)), text);
  }
  EXPECT_EQ(ScrambleCredential("AQV[\x07"), std::string("\x1A\n\r\0\\", 5));
  EXPECT_EQ(UnscrambleCredential(ScrambleCredential(std::string(300, 'y'))), std::string(255, 'y'));
  // 255 characters of two bytes each: cut between characters, never inside one.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "é";
  EXPECT_EQ(ScrambleCredential(accents).size(), 510u);
  EXPECT_EQ(UnscrambleCredential(ScrambleCredential(accents)).size(), 510u);
}

// A credential made of any byte values, alone, between others and repeated, comes back whole
// from its line; the line holds no line break or NUL and splits at its two separators only; of
// the scrambled bytes, only those and "@" are escaped.
TEST(NetworkLine, EveryByteValueComesBackFromItsLine) {
  for (int b = 0; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    for (const std::string& credential : {c, "a" + c + "Z", c + c + c, c + "@41"}) {
      SCOPED_TRACE(testing::Message() << "byte " << b << " in " << testing::PrintToString(credential));
      const NetworkComputerEntry e{"PC", credential, "x" + credential};
      const std::string line = NetworkLine(e);
      EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
      EXPECT_EQ(std::count(line.begin(), line.end(), '\\'), 2);
      const std::string scrambled = ScrambleCredential(credential);
      const std::size_t escapes = static_cast<std::size_t>(std::count_if(scrambled.begin(), scrambled.end(), [](char s) {
        return s == '\r' || s == '\n' || s == '\0' || s == '\\' || s == '@';
      }));
      EXPECT_EQ(EscapeCredentialField(scrambled).size(), scrambled.size() + 2 * escapes);
      const NetworkComputerEntry back = ParseNetworkLine(line);
      EXPECT_EQ(back.computer, "PC");
      EXPECT_EQ(back.login, e.login);
      EXPECT_EQ(back.password, e.password);
    }
  }
}

// Lists already on users' disks: the plain scrambled lines of the first lists (any byte that
// does not break the line), and those of the build that escaped every scrambled byte outside
// printable ASCII as "@XY".
TEST(NetworkLine, ReadsTheListsUsersHave) {
  // The plain rule, byte by byte, wherever the scrambled byte leaves the line whole.
  for (int b = 0; b < 256; ++b) {
    const std::string clear = "a" + std::string(1, static_cast<char>(b)) + "b";
    const std::string scrambled = ScrambleCredential(clear);
    if (scrambled.find_first_of(std::string("\r\n\0\\", 4)) != std::string::npos) continue;
    const NetworkComputerEntry e = ParseNetworkLine("SERVER\\" + scrambled + "\\" + scrambled);
    EXPECT_EQ(e.login, clear) << b;
    EXPECT_EQ(e.password, clear) << b;
  }
  const struct {
    const char* written;
    std::string line, login, password;
  } cases[] = {
      {"plain", "SERVER\\" + ScrambleCredential("bob") + "\\" + ScrambleCredential("pw"), "bob", "pw"},
      // "Admin" / "Q[x]é\\" as the build that escaped every byte outside printable ASCII wrote them.
      {"all escaped", "SERVER\\@1A?625\\@0A@00#@06@98@F2@07", "Admin", "Q[x]é\\"},
      {"all escaped, lower-case digits", "SERVER\\@1a?625\\@0a", "Admin", "Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const NetworkComputerEntry e = ParseNetworkLine(c.line);
    EXPECT_EQ(e.computer, "SERVER");
    EXPECT_EQ(e.login, c.login);
    EXPECT_EQ(e.password, c.password);
  }
  EXPECT_EQ(ParseNetworkLine("").computer, "");
  EXPECT_EQ(ParseNetworkLine("ONLY").login, "");
  // A plain list with CR-LF line ends, whose password ends in "V" (scrambled: CR).
  const auto crlf = testenv::writeFile(testenv::testRoot() / "crlf-reseau.ini",
                                       "SERVER\\" + ScrambleCredential("bob") + "\\" + ScrambleCredential("ToV") + "\r\n");
  const std::vector<std::string> lines = ReadNetworkList(crlf.string());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ParseNetworkLine(lines[0]).password, "ToV");
}

TEST(NetworkLine, FieldsOfShortAndLongLines) {
  const std::string l = ScrambleCredential("l"), p = ScrambleCredential("p");
  const struct {
    std::string line, computer, login, password;
  } cases[] = {
      {"", "", "", ""},
      {"ONLY", "ONLY", "", ""},
      {"PC\\" + l, "PC", "l", ""},
      {"PC\\\\" + p, "PC", "", "p"},
      {"\\" + l + "\\" + p, "", "l", "p"},
      {"PC\\" + l + "\\" + p + "\\", "PC", "l", "p"},
      {"PC\\" + l + "\\" + p + "\\more\\fields", "PC", "l", "p"},
  };
  for (const auto& c : cases) {
    const NetworkComputerEntry e = ParseNetworkLine(c.line);
    EXPECT_EQ(e.computer, c.computer) << c.line;
    EXPECT_EQ(e.login, c.login) << c.line;
    EXPECT_EQ(e.password, c.password) << c.line;
  }
}

// Characters of a UTF-8 text: the bytes that start one.
std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Damaged lines: every field comes out at most 255 characters and 1,020 bytes long, whatever
// shape the line has, so no huge field reaches the window, the tree or a command.
TEST(NetworkLine, EveryFieldOfADamagedLineIsBounded) {
  const std::size_t size = 4u << 20;
  const std::string huge(size, 'x'), l = ScrambleCredential("l"), p = ScrambleCredential("p");
  std::string invalid;  // bytes that are no UTF-8: lone continuations, 0xFE, 0xFF, a cut lead
  while (invalid.size() < size) invalid += "\x80\xBF\xFE\xFF\xC3";
  std::string scrambledInvalid = invalid;  // what reads back as `invalid`
  for (char& c : scrambledInvalid) c = static_cast<char>(c ^ 0x5B);
  std::string escapes;
  while (escapes.size() < size) escapes += "@1B";  // "@" scrambled and escaped
  const struct {
    const char* shape;
    std::string line, computer, login, password;
  } cases[] = {
      {"no separator", std::string(size, 'A'), std::string(255, 'A'), "", ""},
      {"huge computer", "grosserveur" + huge + "\\" + l + "\\" + p, "grosserveur" + std::string(244, 'x'), "l", "p"},
      {"huge login", "PC1\\" + huge + "\\" + p, "PC1", std::string(255, 'x' ^ 0x5B), "p"},
      {"huge password", "PC1\\" + l + "\\" + huge, "PC1", "l", std::string(255, 'x' ^ 0x5B)},
      {"huge escapes", "PC1\\" + std::string(size, '@') + "\\" + escapes, "PC1", std::string(255, '@' ^ 0x5B),
       std::string(255, '@')},
      {"NUL bytes", std::string("PC\0", 3) + std::string(size, '\0') + "\\" + std::string("l\0", 2) + "\\" +
                        std::string(size, '\0'),
       std::string("PC\0", 3) + std::string(252, '\0'), std::string("\x37\x5B", 2), std::string(255, '\x5B')},
      // Bytes that start no character are cut by their count.
      {"continuation bytes only", std::string(size, '\x80'), std::string(1020, '\x80'), "", ""},
      // A character's trailing bytes stay with it: the 255th ends before the next lead byte.
      {"invalid UTF-8", "PC" + invalid + "\\" + scrambledInvalid + "\\" + scrambledInvalid,
       "PC" + invalid.substr(0, 423), invalid.substr(0, 427), invalid.substr(0, 427)},
  };
  for (const auto& c : cases) {
    const NetworkComputerEntry e = ParseNetworkLine(c.line);
    for (const std::string* field : {&e.computer, &e.login, &e.password}) {
      EXPECT_LE(field->size(), 1020u) << c.shape;
      EXPECT_LE(Characters(*field), 255u) << c.shape;
    }
    EXPECT_EQ(e.computer, c.computer) << c.shape;
    EXPECT_EQ(e.login, c.login) << c.shape;
    EXPECT_EQ(e.password, c.password) << c.shape;
  }
}

// The longest fields the page writes come back as they were.
TEST(NetworkLine, TheLongestWrittenFieldsComeBackWhole) {
  std::string wide;  // 255 characters of four bytes each
  for (int i = 0; i < 255; ++i) wide += "\xF0\x9F\x98\x80";
  const NetworkComputerEntry cases[] = {
      {std::string(255, 'n'), std::string(255, 'Q'), std::string(255, '@')},
      {wide, wide, wide},
  };
  for (const auto& entry : cases) {
    const NetworkComputerEntry back = ParseNetworkLine(NetworkLine(entry));
    EXPECT_EQ(back.computer, entry.computer);
    EXPECT_EQ(back.login, entry.login);
    EXPECT_EQ(back.password, entry.password);
  }
}

TEST(NetworkList, FirstLineContainingIsASubstringTestInFileOrder) {
  const std::vector<std::string> lines{"SERVER\\a\\b", "PC1\\a\\b", "PC\\a\\b"};
  EXPECT_EQ(FirstLineContaining(lines, "PC"), 1);
  EXPECT_EQ(FirstLineContaining(lines, "SERVER"), 0);
  EXPECT_EQ(FirstLineContaining(lines, "NAS"), -1);
  EXPECT_EQ(FirstLineContaining(lines, ""), -1);
}

TEST(NetworkList, ComputerOfATreeSelection) {
  const std::pair<std::string, std::string> cases[] = {
      {"//SERVER/public", "SERVER"}, {"//SERVER", "SERVER"}, {"//SERVER/", "SERVER"},
      {"/home/user", "/home/user"},  {"", ""},
  };
  for (const auto& [path, computer] : cases) EXPECT_EQ(ComputerOfTreePath(path), computer) << path;
}

TEST(NetworkList, AppendReadRewriteAndRemove) {
  const std::string path = NetworkListPath(testenv::makeDir("data").string() + "/");
  EXPECT_TRUE(ReadNetworkList(path).empty());
  AppendNetworkLine(path, "A\\x\\y");
  AppendNetworkLine(path, "");
  AppendNetworkLine(path, "B\\x\\y");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadNetworkList(path), (std::vector<std::string>{"A\\x\\y", "", "B\\x\\y"}));

  RewriteNetworkList(path, {"B\\x\\y"});
  EXPECT_EQ(testenv::readFile(path), "B\\x\\y\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  RewriteNetworkList(path, {});
  EXPECT_NE(::stat(path.c_str(), &st), 0);

  testenv::writeFile(path, "C\\a\\b\r\nD\\a\\b");
  EXPECT_EQ(ReadNetworkList(path), (std::vector<std::string>{"C\\a\\b", "D\\a\\b"}));
}

TEST(NetworkList, FailuresThrowAndKeepTheOldFile) {
  const std::string folder = testenv::makeDir("data").string() + "/";
  const std::string path = NetworkListPath(folder);
  AppendNetworkLine(path, "A\\x\\y");
  testenv::writeFile(folder + "file", "");
  EXPECT_THROW(AppendNetworkLine(folder + "file/reseau.ini", "B"), std::runtime_error);  // ENOTDIR
  EXPECT_THROW(ReadNetworkList(folder + "file/reseau.ini"), std::runtime_error);
  EXPECT_THROW(RewriteNetworkList(folder + "file/reseau.ini", {"B"}), std::runtime_error);
  EXPECT_THROW(AppendNetworkLine("/dev/full", "B"), std::runtime_error);
  EXPECT_EQ(ReadNetworkList(path), std::vector<std::string>{"A\\x\\y"});
}

// A FIFO planted in the list's place: reading and adding fail at once instead of waiting.
TEST(NetworkList, FifoInItsPlaceIsRefusedWithoutBlocking) {
  const std::string path = NetworkListPath(testenv::makeDir("data").string() + "/");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_THROW(ReadNetworkList(path), std::runtime_error);
  EXPECT_THROW(AppendNetworkLine(path, "A\\x\\y"), std::runtime_error);
}

}  // namespace
}  // namespace core
