/*
 * Checks reading whole files, directories and symbolic links against a real temporary directory.
 * The first test covers the contents and the order that come back, the second the text of each
 * error and whether its cause can still be tested for.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fd.hpp"
#include "unit/platform/temp_dir.hpp"

namespace korvane::platform {
namespace {

using testing::TempDir;

TEST(Files, ReadsFilesDirectoriesAndLinks) {
  TempDir dir;
  // The length is given because of the NUL inside: 7 characters, the NUL and "tail" make 12.
  // Without it the string would end at the NUL.
  const auto file = dir.write("b.json", std::string("{\"a\":1}\0tail", 12));
  dir.write("a.json", "");
  dir.write("sub/x", "");
  // The target does not exist, so the link must be listed and read without being followed.
  ASSERT_EQ(::symlink("../../bus/usb/ftdi_sio", (dir / "driver").c_str()), 0);

  EXPECT_EQ(readFile(file).value_or(""), std::string("{\"a\":1}\0tail", 12));

  auto entries = readDir(dir.path());
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& e : *entries) got.emplace_back(e.name, e.isDir);
  // Entries come sorted by name, not in the order they were written.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"a.json", false}, {"b.json", false}, {"driver", false}, {"sub", true}}));

  EXPECT_EQ(readLink(dir / "driver").value_or(""), "../../bus/usb/ftdi_sio");
}

TEST(Files, ErrorsNameThePathAndKeepTheCause) {
  TempDir dir;
  const auto missing = dir / "missing";
  auto f = readFile(missing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(isNotExist(f.error()));

  auto d = readDir(missing);
  ASSERT_FALSE(d);
  // The cause must survive another layer of wrapping.
  EXPECT_TRUE(isNotExist(wrapf(d.error(), "read {}", missing)));

  const auto plain = dir.write("plain", "x");
  d = readDir(plain);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "open " + plain + ": not a directory");
  EXPECT_FALSE(isNotExist(d.error()));

  f = readFile(dir.path());
  ASSERT_FALSE(f);
  // A directory can be opened; it is the read that fails, hence "read" and not "open".
  EXPECT_EQ(f.error().message(), "read " + dir.path() + ": is a directory");

  auto l = readLink(plain);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "readlink " + plain + ": invalid argument");
}

}  // namespace
}  // namespace korvane::platform
