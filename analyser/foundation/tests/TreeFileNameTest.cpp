// The tree file of every server name: plain names keep "<name>.txt", any
// other name gets a reversible file of its own under "trees", cut with a hash
// when it is too long for the file system.
#include "analyser/foundation/TreeFileName.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "analyser/foundation/Sha256.h"

namespace {

// The components of a relative path.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    parts.push_back(path.substr(start, slash - start));
  }
  // The rest after the last slash is added even when it is empty, so "trees/" gives "trees" and
  // "", and the check for empty parts catches it.
  parts.push_back(path.substr(start));
  return parts;
}

// What every tree file path holds, whatever the name: one file name in htm
// or one in htm/trees, each a single component the file system takes.
void ExpectOneFileInsideHtm(const std::string& name, const std::string& path) {
  const std::vector<std::string> parts = Components(path);
  // A failed ASSERT leaves only this helper; the calling test goes on with its next name.
  ASSERT_LE(parts.size(), 2u) << path;
  if (parts.size() == 2) {
    EXPECT_EQ(parts[0], "trees") << path;
  }
  for (const std::string& part : parts) {
    EXPECT_FALSE(part.empty() || part == "." || part == "..") << path;
    EXPECT_LE(part.size(), 255u) << path;
    EXPECT_EQ(part.find('\0'), std::string::npos) << path;
  }
  EXPECT_EQ(path.substr(path.size() - 4), ".txt") << path;
  std::string back;
  // Under "trees" a raw tilde marks a cut name, because a tilde that belongs to an encoded name is
  // written %7E. A plain file such as "a~b.txt" may contain one, hence the test for two parts. A
  // cut path holds a hash in place of the tail, so no name can be read back from it.
  const bool cut = path.find('~') != std::string::npos && parts.size() == 2;
  EXPECT_EQ(ServerNameOfTreeFile(path, &back), !cut) << path;
  if (!cut) {
    EXPECT_EQ(back, name) << path;
  }
}

TEST(TreeFileName, EveryNameHasAFileOfItsOwn) {
  // 218 bytes of name, the tilde, 32 hash digits and ".txt" make exactly 255.
  const std::string a218(218, 'a');
  const std::string wide = "\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90";  // サーバ
  std::string wide300;
  for (int i = 0; i < 100; ++i) wide300 += wide;
  // 24 * 9 = 216 bytes, or 72 characters of three bytes. A 73rd would need 219 and pass the
  // 218-byte limit, so the cut falls before it and no character is split.
  std::string wide72;
  for (int i = 0; i < 24; ++i) wide72 += wide;
  // The long names sit on both sides of the limit. 251 plain bytes plus ".txt" are 255 and stay
  // plain, while 252 are cut. A colon and 248 letters encode to 3 + 248 + 4 = 255 and fit; one
  // letter more is cut, keeping "%3A" and 215 letters, again 218 bytes.
  const std::pair<std::string, std::string> cases[] = {
      // Plain names: the file name as before.
      {"web01", "web01.txt"},
      {"srv'one", "srv'one.txt"},
      {".hidden", ".hidden.txt"},
      {".", "..txt"},
      {"50%", "50%.txt"},
      {"a~b", "a~b.txt"},
      {wide, wide + ".txt"},
      {std::string(251, 'a'), std::string(251, 'a') + ".txt"},
      // Encoded names.
      {"rack1:web", "trees/rack1%3Aweb.txt"},
      {"rack/1", "trees/rack%2F1.txt"},
      {"rack\\1", "trees/rack%5C1.txt"},
      {"..", "trees/%2E..txt"},
      {"EventLog", "trees/EventLog.txt"},
      {"eventlog", "eventlog.txt"},
      {"../evil", "trees/%2E.%2Fevil.txt"},
      {"a..b", "trees/a..b.txt"},
      {"esc\x1b[31m", "trees/esc%1B[31m.txt"},
      {"tab\tx", "trees/tab%09x.txt"},
      {"del\x7f", "trees/del%7F.txt"},
      {"c1\xC2\x9B", "trees/c1%C2%9B.txt"},
      {"bad\xFF", "trees/bad%FF.txt"},
      {"cut\xE3\x82", "trees/cut%E3%82.txt"},
      {std::string("nul\0x", 5), "trees/nul%00x.txt"},
      {"", "trees/%.txt"},
      {"a:b~50%", "trees/a%3Ab%7E50%25.txt"},
      {wide + ":1", "trees/" + wide + "%3A1.txt"},
      {":" + std::string(248, 'a'), "trees/%3A" + std::string(248, 'a') + ".txt"},
      // Too long: cut with the hash of the whole name.
      {std::string(300, 'a'), "trees/" + a218 + "~9835fa6bf4e20a9b9ea812506302e989.txt"},
      {std::string(299, 'a') + "b", "trees/" + a218 + "~daf00507ddaa912f4b43713b0f4e4733.txt"},
      {std::string(252, 'a'), "trees/" + a218 + "~" + Sha256Hex(std::string(252, 'a')).substr(0, 32) + ".txt"},
      {":" + std::string(249, 'a'),
       "trees/%3A" + std::string(215, 'a') + "~" + Sha256Hex(":" + std::string(249, 'a')).substr(0, 32) + ".txt"},
      {wide300, "trees/" + wide72 + "~ab8fe4168fb3a4b4df19c890713ba41a.txt"},
  };
  std::set<std::string> paths;
  for (const auto& [name, path] : cases) {
    EXPECT_EQ(TreeFileName(name), path) << name;
    // Being plain and having a path without a folder must agree, or two parts of the code would
    // look for the file in different places.
    EXPECT_EQ(IsPlainTreeName(name), path.find('/') == std::string::npos) << name;
    ExpectOneFileInsideHtm(name, path);
    paths.insert(path);
  }
  // A shared path would make the set smaller than the table. The two names of 300 bytes differ
  // only in their last byte, beyond the cut, so the hash alone keeps them apart.
  EXPECT_EQ(paths.size(), std::size(cases));
  EXPECT_EQ(TreeFileName(std::string(300, 'a')).size(), 6u + 255u);
}

TEST(TreeFileName, RandomNamesNeverShareAFile) {
  // The seed is fixed and the engine's sequence is set by the C++ standard, so a failing name
  // comes back on the next run.
  std::mt19937 rng(20240611);
  // Mixes plain characters, separators, the two marks % and ~, control bytes, and bytes that form
  // whole or broken UTF-8 depending on how they fall together.
  const char alphabet[] = {'a',    'Z',  '.',    '/',    '\\',   ':',    '%',    '~',    ' ',
                           '\x1b', '\0', '\x7f', '\xC2', '\x9B', '\xE3', '\x82', '\xB5', '\xFF'};
  std::set<std::string> names;
  std::set<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    std::string name;
    // Every tenth name may reach 399 bytes, to exercise the cut; the others have at most 11.
    const size_t length = rng() % (i % 10 == 0 ? 400 : 12);
    for (size_t j = 0; j < length; ++j) name.push_back(alphabet[rng() % sizeof alphabet]);
    // Short names repeat, the empty one above all, and a repeated name rightly gives the same
    // path, so it must not count as a collision.
    if (!names.insert(name).second) continue;
    const std::string path = TreeFileName(name);
    ExpectOneFileInsideHtm(name, path);
    EXPECT_TRUE(paths.insert(path).second) << path;
  }
}

TEST(TreeFileName, PathsItDoesNotMakeNameNoServer) {
  std::string name = "kept";
  // Some of these decode to a name but are not the spelling TreeFileName writes: "%3a" has
  // lower-case hex, and "abc" is plain and belongs outside "trees". Refusing them keeps one path
  // per server.
  for (const char* path : {"x.csv", "trees/%zz.txt", "trees/a%3a.txt", "trees/abc.txt", "trees/%4.txt", "trees/a~b.txt",
                           "trees/%2E..txt/x", "a/b.txt", "..txt/.."}) {
    EXPECT_FALSE(ServerNameOfTreeFile(path, &name)) << path;
  }
  // Refused paths leave the output untouched.
  EXPECT_EQ(name, "kept");
  // A lone % stands for the empty name, so success shows in the return value, not in a non-empty
  // result.
  EXPECT_TRUE(ServerNameOfTreeFile("trees/%.txt", &name));
  EXPECT_EQ(name, "");
}

TEST(Sha256, KnownDigests) {
  // The lengths sit around the padding limit: 55 bytes plus the 0x80 byte and the 8-byte length
  // fill one 64-byte block, 56 need a second, and 64 leave a block of padding only. The first 32
  // digits for 300 letters are the ones in the cut file name above.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(300, 'a'), "9835fa6bf4e20a9b9ea812506302e98982721a6cf8d2cae67af57129bf21ae90"},
  };
  for (const auto& [data, digest] : cases) EXPECT_EQ(Sha256Hex(data), digest) << data.size();
}

}  // namespace
