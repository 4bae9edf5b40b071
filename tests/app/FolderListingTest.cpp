/*
 * Checks the folder listing: which entries count as image files for a set of extensions, in what
 * order they come, and when a folder counts as having a subfolder to show. Each test builds its
 * entries in a temporary folder with POSIX calls, including symbolic links, a named pipe and
 * hidden names.
 */
#include "AppTestSupport.h"

#include "app/FolderListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace pictoria {
namespace {

// Gathers the names in the order the listing returned them, so a whole listing, order included,
// compares in one expectation.
QStringList Names(const std::vector<TFileNodeData>& Files) {
  QStringList Out;
  for (const TFileNodeData& F : Files)
    Out << F.FileName;
  return Out;
}

TEST(FolderListingTest, ListsOnlyVisibleNonEmptyRegularFilesWithAListedExtension) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const QString D = Dir.path() + QLatin1Char('/');
  for (const char* Name : {"scan10.bmp", "scan2.BMP", "photo.jpg", "notes.txt", "noext", ".hidden.bmp"})
    test::WriteFile(D + QLatin1String(Name), "x");
  test::WriteFile(D + QStringLiteral("empty.bmp"), "");
  QDir(Dir.path()).mkdir(QStringLiteral("folder.bmp"));
  ASSERT_EQ(::symlink((D + QStringLiteral("photo.jpg")).toUtf8().constData(),
                      (D + "link.jpg").toUtf8().constData()),
            0);
  ASSERT_EQ(::symlink((D + QStringLiteral("gone.jpg")).toUtf8().constData(),
                      (D + "broken.jpg").toUtf8().constData()),
            0);
  ASSERT_EQ(::mkfifo((D + QStringLiteral("pipe.bmp")).toUtf8().constData(), 0600), 0);

  const QSet<QString> Extensions = ExtensionSet(QStringLiteral("/.bmp/.jpg/"));
  const std::vector<TFileNodeData> Files = ListImageFiles(Dir.path(), Extensions, skName, false);
  // Sorted by name with numbers compared by value, so scan2 comes before scan10; the link to
  // photo.jpg is listed as a file of its own.
  EXPECT_EQ(Names(Files), (QStringList{QStringLiteral("link.jpg"), QStringLiteral("photo.jpg"),
                                       QStringLiteral("scan2.BMP"), QStringLiteral("scan10.bmp")}));
  EXPECT_EQ(Files[1].FullPath, D + QStringLiteral("photo.jpg"));
  EXPECT_EQ(Files[1].Size, 1);
  EXPECT_GT(Files[1].ModifiedMs, 0);
  // Passing true reverses the order, putting scan10.bmp first.
  EXPECT_EQ(Names(ListImageFiles(Dir.path(), Extensions, skName, true)).first(),
            QStringLiteral("scan10.bmp"));
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(ListImageFiles(D + QStringLiteral("missing"), Extensions, skName, false).empty());
}

TEST(FolderListingTest, ASubfolderCountsWhenTheTreeWouldShowIt) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const QString D = Dir.path() + QLatin1Char('/');
  test::WriteFile(D + QStringLiteral("a.bmp"), "x");
  QDir(Dir.path()).mkdir(QStringLiteral(".hidden"));
  // A hidden folder alone does not count, and neither does the file.
  EXPECT_FALSE(HasVisibleSubfolder(Dir.path()));
  QDir(Dir.path()).mkdir(QStringLiteral("other"));
  ASSERT_EQ(
      ::symlink((D + QStringLiteral("other")).toUtf8().constData(), (D + "linked").toUtf8().constData()), 0);
  // The parent of the temporary folder contains that folder, so it has a subfolder to show.
  EXPECT_TRUE(HasVisibleSubfolder(D + QStringLiteral("..")));
  EXPECT_TRUE(HasVisibleSubfolder(Dir.path()));
  ASSERT_TRUE(QDir(Dir.path()).rmdir(QStringLiteral("other")));
  // Only a link to a folder that is gone is left.
  EXPECT_FALSE(HasVisibleSubfolder(Dir.path()));
  EXPECT_FALSE(HasVisibleSubfolder(D + QStringLiteral("missing")));
}

} // namespace
} // namespace pictoria
