/*
 * Exercises the file browser form against a temporary folder tree and a test shell scope whose
 * desktop, documents, volume and network entries the browser reads. SetUp builds that tree,
 * creates a TfrmBrwFile whose main form is a counter of load requests, and shows it at a fixed
 * size. Tests then drive the folder tree (lazy expansion, collapsing, refresh, the star key), the
 * file list (extension filtering, sorting, focus, double-click) and the thumbnail grid, and read
 * the results back through the two models, the shell scope and the counter. Load requests reach
 * the counter only once events are processed, so tests call processEvents before checking it.
 * Tests that change remembered settings or the cache location put them back with TScopeExit so
 * later tests start from the defaults.
 */
#include "AppTestSupport.h"

#include "app/BrowseFile.h"
#include "app/ThumbnailView.h"
#include "formats/Registration.h"
#include "platform/ScopeExit.h"

#include <QActionGroup>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTreeView>

namespace pictoria {
namespace {

using test::WaitFor;

// Counts the load requests posted to it.
class TRequestCounter : public QObject {
public:
  // Number of UM_LOADIMAGE events received so far; the tests compare it after processing pending
  // events.
  int Count = 0;
  bool event(QEvent* Event) override {
    // Load requests are consumed and counted here; every other event goes to the QObject default
    // so ordinary object events still work.
    if (Event->type() == UM_LOADIMAGE) {
      ++Count;
      return true;
    }
    return QObject::event(Event);
  }
};

// Fixture giving each test a fresh temporary tree, shell configuration and shown browser.
class BrowseFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    // Holiday gets one subfolder so it shows as expandable, while Empty has none; Scans gives a
    // second folder with files, and drive/photos is reached through the volumes and the network
    // share.
    QDir(Dir.path()).mkpath(QStringLiteral("desktop/Holiday/Day1"));
    QDir(Dir.path()).mkpath(QStringLiteral("desktop/Empty"));
    QDir(Dir.path()).mkpath(QStringLiteral("docs/Scans"));
    QDir(Dir.path()).mkpath(QStringLiteral("drive/photos"));
    Shell->Desktop = Dir.filePath(QStringLiteral("desktop"));
    Shell->Documents = Dir.filePath(QStringLiteral("docs"));
    // Both volumes point at the same folder but differ in drive type, so the tree test can compare
    // the image chosen for a fixed drive with that of another kind.
    Shell->VolumeList = {
        TVolume{QStringLiteral("Disk"), Dir.filePath(QStringLiteral("drive")), dtFixed},
        TVolume{QStringLiteral("Stick"), Dir.filePath(QStringLiteral("drive")), dtRemovable}};
    TNetResource Server{QStringLiteral("//nas"), QString(), ndServer, false, true};
    // The servers are given as //nas then //aaa, out of caption order, so the network test can see
    // the browser sort them; //nas offers one share backed by the drive folder.
    Shell->Network = {
        {QString(), {Server, TNetResource{QStringLiteral("//aaa"), QString(), ndServer, false, true}}},
        {QStringLiteral("//nas"),
         {TNetResource{QStringLiteral("//nas/photos"), Dir.filePath(QStringLiteral("drive")), ndShare, true,
                       false}}}};
    Browser = std::make_unique<TfrmBrwFile>();
    // Load requests from the browser are posted to the counter, which is how the focus tests see
    // them.
    Browser->SetMainForm(&Counter);
    // A real size and a shown window give the views geometry, which the double-click and column
    // width tests rely on.
    Browser->resize(200, 400);
    Browser->show();
  }

  // Searches only the children already discovered, so it returns nullptr both for an unknown
  // caption and for a node not yet expanded.
  TFolderNode* Child(TFolderNode* Node, const QString& Caption) {
    for (auto& C : Node->Children)
      if (C->Data.Caption == Caption) return C.get();
    return nullptr;
  }
  // File names in column 0 in the order the model presents them, i.e. after any sorting.
  QStringList ListedNames() {
    QStringList Names;
    for (int Row = 0; Row < Browser->FileModel()->rowCount(); ++Row)
      Names << Browser->FileModel()->index(Row, 0).data().toString();
    return Names;
  }
  // The file list's header caption, which the tests expect to read "[n]" with the number of files
  // listed.
  QString Title() { return Browser->FileModel()->headerData(0, Qt::Horizontal).toString(); }
  // Moving the list's current index is what makes the browser select the file and post a load
  // request.
  void FocusFile(int Row) { Browser->vstFiles->setCurrentIndex(Browser->FileModel()->index(Row, 0)); }

  QTemporaryDir Dir;
  test::TShellScope Shell;
  TRequestCounter Counter;
  // Declared last so it is destroyed first, while the counter it posts to and the shell scope it
  // reads are still alive.
  std::unique_ptr<TfrmBrwFile> Browser;
};

// The desktop root has id 0 and its special nodes come first in a fixed order; image indexes are
// compared as plain values.
TEST_F(BrowseFileTest, RootNodesInTheirOrderWithLazyChildren) {
  TFolderNode* Desktop = Browser->RootNode();
  ASSERT_NE(Desktop, nullptr);
  EXPECT_EQ(Desktop->Data.NodeId, 0);
  EXPECT_EQ(Desktop->Data.Kind, fkDesktop);
  ASSERT_GE(Desktop->Children.size(), 5u);
  EXPECT_EQ(Desktop->Children[0]->Data.Kind, fkMyComputer);
  EXPECT_EQ(Desktop->Children[1]->Data.Kind, fkMyDocuments);
  EXPECT_EQ(Desktop->Children[2]->Data.Kind, fkNetwork);
  EXPECT_EQ(Desktop->Children[3]->Data.Kind, fkFolder);
  EXPECT_EQ(Desktop->Children[1]->Data.ImageIndex, 20);
  EXPECT_EQ(Desktop->Children[2]->Data.ImageIndex, 19);
  // The desktop is expanded from the start, so its children exist without any user action.
  EXPECT_TRUE(Browser->vstFolder->isExpanded(Browser->FolderModel()->IndexOf(Desktop)));

  // Drives: a fixed one with its image, another kind with a shell icon appended.
  TFolderNode* Computer = Desktop->Children[0].get();
  // Two children because SetUp configures exactly two volumes.
  ASSERT_EQ(Computer->Children.size(), 2u);
  EXPECT_EQ(Computer->Children[0]->Data.ImageIndex, 11);
  EXPECT_GE(Computer->Children[1]->Data.ImageIndex, 23);
  // Each drive node records the computer node's id as its parent.
  EXPECT_EQ(Computer->Children[0]->Data.ParentId, Computer->Data.NodeId);

  // Desktop folders: marked as having children only when they have some; not yet discovered.
  TFolderNode* Holiday = Child(Desktop, QStringLiteral("Holiday"));
  TFolderNode* Empty = Child(Desktop, QStringLiteral("Empty"));
  ASSERT_TRUE(Holiday && Empty);
  EXPECT_EQ(Holiday->Data.ImageIndex, 6);
  EXPECT_EQ(Holiday->Data.OpenImageIndex, 7);
  EXPECT_TRUE(Holiday->Children.empty());
  // hasChildren answers from the disk even though no child node exists yet: Holiday has Day1,
  // Empty has nothing.
  EXPECT_TRUE(Browser->FolderModel()->hasChildren(Browser->FolderModel()->IndexOf(Holiday)));
  EXPECT_FALSE(Browser->FolderModel()->hasChildren(Browser->FolderModel()->IndexOf(Empty)));

  // Expanding discovers the children once.
  const QModelIndex HolidayIndex = Browser->FolderModel()->IndexOf(Holiday);
  Browser->vstFolder->expand(HolidayIndex);
  ASSERT_EQ(Holiday->Children.size(), 1u);
  EXPECT_EQ(Holiday->Children[0]->Data.Caption, QStringLiteral("Day1"));
  EXPECT_EQ(Holiday->Children[0]->Data.Path, Shell->Desktop + QStringLiteral("/Holiday/Day1"));
  EXPECT_TRUE(Holiday->Data.ChildrenLoaded);
  // Day2 is made after the first expansion; since ChildrenLoaded is set, collapsing and expanding
  // again does not read the folder anew, so the count stays 1.
  QDir().mkdir(Shell->Desktop + QStringLiteral("/Holiday/Day2"));
  Browser->vstFolder->collapse(HolidayIndex);
  Browser->vstFolder->expand(HolidayIndex);
  EXPECT_EQ(Holiday->Children.size(), 1u);
  // The open image shows while expanded.
  EXPECT_TRUE(Browser->vstFolder->isExpanded(HolidayIndex));
}

// vstFolderCollapsing answers whether a node may collapse: false for the desktop, true for an
// ordinary folder.
TEST_F(BrowseFileTest, DesktopRefusesToCollapse) {
  const QModelIndex Desktop = Browser->FolderModel()->IndexOf(Browser->RootNode());
  EXPECT_FALSE(Browser->vstFolderCollapsing(Browser->RootNode()));
  // A real collapse request on the desktop is turned down, so it stays expanded.
  Browser->vstFolder->collapse(Desktop);
  EXPECT_TRUE(Browser->vstFolder->isExpanded(Desktop));
  TFolderNode* Holiday = Child(Browser->RootNode(), QStringLiteral("Holiday"));
  EXPECT_TRUE(Browser->vstFolderCollapsing(Holiday));
}

TEST_F(BrowseFileTest, NetworkServersAndSharesSortedByKindThenCaption) {
  TFolderNode* Network = Browser->RootNode()->Children[2].get();
  // The network is enumerated lazily; the shell's network call count shows nothing was asked at
  // start.
  EXPECT_EQ(Shell->NetworkCalls, 0); // nothing until expanded
  Browser->vstFolder->expand(Browser->FolderModel()->IndexOf(Network));
  ASSERT_EQ(Network->Children.size(), 2u);
  // //aaa comes before //nas although SetUp lists //nas first, which shows the sorting by caption.
  EXPECT_EQ(Network->Children[0]->Data.Caption, QStringLiteral("//aaa"));
  TFolderNode* Nas = Network->Children[1].get();
  EXPECT_EQ(Nas->Data.Kind, fkNetContainer);
  EXPECT_EQ(Nas->Data.ImageIndex, 5);
  ASSERT_EQ(Nas->Children.size(), 1u);
  TFolderNode* Share = Nas->Children[0].get();
  // The share's caption is the last part of its name, and it becomes an ordinary folder node still
  // waiting to be read.
  EXPECT_EQ(Share->Data.Caption, QStringLiteral("photos"));
  EXPECT_EQ(Share->Data.Kind, fkFolder);
  EXPECT_EQ(Share->Data.ImageIndex, 21);
  EXPECT_FALSE(Share->Data.ChildrenLoaded);
  // Expanding the server adds nothing; expanding the share lists its folders.
  Browser->vstFolder->expand(Browser->FolderModel()->IndexOf(Nas));
  EXPECT_EQ(Nas->Children.size(), 1u);
  Browser->vstFolder->expand(Browser->FolderModel()->IndexOf(Share));
  ASSERT_EQ(Share->Children.size(), 1u);
  // The share is backed by the drive folder, whose one subfolder is also called photos.
  EXPECT_EQ(Share->Children[0]->Data.Caption, QStringLiteral("photos"));
}

// Of the four files only photo.JPG is listed: notes.txt is not an image type, a.png is empty, and
// .b.gif is hidden; the upper-case extension still matches.
TEST_F(BrowseFileTest, ListsOnlyNonEmptyVisibleImageFiles) {
  const QString Folder = Shell->Desktop + QStringLiteral("/Holiday");
  test::WriteFile(Folder + QStringLiteral("/photo.JPG"), "x");
  test::WriteFile(Folder + QStringLiteral("/notes.txt"), "x");
  test::WriteFile(Folder + QStringLiteral("/a.png"), "");
  test::WriteFile(Folder + QStringLiteral("/.b.gif"), "x");
  Browser->vstFolder->setCurrentIndex(
      Browser->FolderModel()->IndexOf(Child(Browser->RootNode(), QStringLiteral("Holiday"))));
  EXPECT_EQ(ListedNames(), QStringList{QStringLiteral("photo.JPG")});
  EXPECT_EQ(Title(), QStringLiteral("[1]"));

  // Only the last extension counts; no dot or an empty extension lists nothing.
  for (const char* Name : {"archive.tar.gif", "gif", "x.", "odd.pal", "cursor.cur", "p.Tiff"})
    test::WriteFile(Folder + QLatin1Char('/') + QLatin1String(Name), "x");
  // Relists the same folder; the names are sorted before comparing because only which files appear
  // matters here.
  Browser->ListFolderPath(Folder);
  QStringList Names = ListedNames();
  Names.sort();
  // Five files: archive.tar.gif by its last extension, cursor.cur, odd.pal, p.Tiff regardless of
  // case, and photo.JPG; "gif" and "x." are left out.
  EXPECT_EQ(Names,
            (QStringList{QStringLiteral("archive.tar.gif"), QStringLiteral("cursor.cur"),
                         QStringLiteral("odd.pal"), QStringLiteral("p.Tiff"), QStringLiteral("photo.JPG")}));
  EXPECT_EQ(Title(), QStringLiteral("[5]"));

  // The computer and network nodes list nothing.
  Browser->vstFolder->setCurrentIndex(
      Browser->FolderModel()->IndexOf(Browser->RootNode()->Children[0].get()));
  EXPECT_EQ(Browser->FileModel()->rowCount(), 0);
  EXPECT_EQ(Title(), QStringLiteral("[0]"));
}

// ImageExtensions is one string with each extension wrapped as "/.ext/", so a lookup of "/.txt/"
// cannot match the tail of another extension.
TEST_F(BrowseFileTest, TheListShowsWhatTheRegistryLoadsAndCursorsAndPalettes) {
  // The registry decides: what the picture loads is listed, the loaders of no fixed list included.
  for (const TFormatRow& Row : FormatTable())
    EXPECT_GE(Browser->ImageExtensions().indexOf(QStringLiteral("/.%1/").arg(QLatin1String(Row.Extension))),
              0)
        << Row.Extension;
  // Extensions beyond the format table must also be present, including those for cursors and
  // palettes.
  for (const char* Extension :
       {"/.eps/", "/.pam/", "/.jpe/", "/.jfif/", "/.emf/", "/.gif/", "/.cur/", "/.pal/"})
    EXPECT_GE(Browser->ImageExtensions().indexOf(QLatin1String(Extension)), 0) << Extension;
  EXPECT_LT(Browser->ImageExtensions().indexOf(QLatin1String("/.txt/")), 0);

  // A format registered at start-up by a reader added later is listed without any change here.
  static const TGraphicClass FakeClass{"TFakeGraphic", nullptr, nullptr, nullptr};
  FileFormatList().RegisterFormat("fakeimg", "Fake images", "", false, FakeClass);
  const TScopeExit Withdraw([] { FileFormatList().UnregisterFormat("", FakeClass); });
  // A browser made after the registration lists the new extension.
  TfrmBrwFile Fresh;
  EXPECT_GE(Fresh.ImageExtensions().indexOf(QLatin1String("/.fakeimg/")), 0);
  const QString Folder = Shell->Desktop + QStringLiteral("/Holiday");
  // The upper-case extension and the .eps file both match, so the listing has two rows.
  test::WriteFile(Folder + QStringLiteral("/a.FAKEIMG"), "x");
  test::WriteFile(Folder + QStringLiteral("/b.eps"), "x");
  Fresh.ListFolderPath(Folder);
  EXPECT_EQ(Fresh.FileModel()->rowCount(), 2);
}

TEST_F(BrowseFileTest, HeaderClickReversesTheNameOrder) {
  const QString Folder = Shell->Desktop + QStringLiteral("/Holiday");
  // Files are written out of name order to show that the listing sorts them rather than keeping
  // the creation order.
  for (const char* Name : {"c.bmp", "a.bmp", "B.png", "d.tga"})
    test::WriteFile(Folder + QLatin1Char('/') + QLatin1String(Name), "x");
  Browser->ListFolderPath(Folder);
  const QStringList Found = ListedNames();
  // Listed in name order, whatever order the files were made in.
  ASSERT_EQ(Found, (QStringList{QStringLiteral("a.bmp"), QStringLiteral("B.png"), QStringLiteral("c.bmp"),
                                QStringLiteral("d.tga")}));
  // Each file's Sequence equals its row in this first listing.
  for (int Row = 0; Row < 4; ++Row)
    EXPECT_EQ(Browser->FileModel()->Files()[std::size_t(Row)].Sequence, Row);
  Browser->vstFiles->header()->setSectionsClickable(true);
  // The header handler is called directly; each call flips the order, so two calls bring back the
  // ascending listing.
  Browser->vstFilesHeaderClick();
  QStringList Reversed = Found;
  std::reverse(Reversed.begin(), Reversed.end());
  EXPECT_EQ(ListedNames(), Reversed);
  EXPECT_EQ(Browser->vstFiles->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  Browser->vstFilesHeaderClick();
  EXPECT_EQ(ListedNames(), Found);
  // A new listing starts ascending.
  Browser->vstFilesHeaderClick();
  Browser->ListFolderPath(Folder);
  EXPECT_EQ(ListedNames(), Found);
  EXPECT_FALSE(Browser->FilesSortDescending());
}

TEST_F(BrowseFileTest, FocusPostsOnceForEachNewFile) {
  const QString One = Shell->Desktop + QStringLiteral("/Holiday");
  const QString Two = Shell->Documents + QStringLiteral("/Scans");
  test::WriteFile(One + QStringLiteral("/a.bmp"), "x");
  test::WriteFile(One + QStringLiteral("/b.bmp"), "x");
  test::WriteFile(Two + QStringLiteral("/c.bmp"), "x");
  Browser->ListFolderPath(One);
  const int RowA = ListedNames().indexOf(QStringLiteral("a.bmp"));
  // Only two files are listed, so the row that is not a.bmp's must be b.bmp's.
  const int RowB = 1 - RowA;
  FocusFile(RowA);
  QCoreApplication::processEvents();
  EXPECT_EQ(Browser->SelectedFile, One + QStringLiteral("/a.bmp"));
  // The browser remembers the last file it posted, which is what lets it skip a repeat.
  EXPECT_EQ(Browser->LastPostedFile(), Browser->SelectedFile);
  // Worked counts: focusing a.bmp posts 1, c.bmp in Scans posts 2, b.bmp back in Holiday posts 3,
  // and b.bmp again after relisting stays at 3.
  EXPECT_EQ(Counter.Count, 1);

  // Another folder, then the same file again: no new request.
  Browser->ListFolderPath(Two);
  FocusFile(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(Counter.Count, 2);
  Browser->ListFolderPath(One);
  FocusFile(RowB);
  QCoreApplication::processEvents();
  EXPECT_EQ(Counter.Count, 3);
  Browser->ListFolderPath(One);
  FocusFile(RowB);
  QCoreApplication::processEvents();
  // b.bmp equals the last posted file, so relisting and refocusing it posts nothing new.
  EXPECT_EQ(Counter.Count, 3);
  EXPECT_EQ(Browser->SelectedFile, One + QStringLiteral("/b.bmp"));
}

TEST_F(BrowseFileTest, FileIconsAreCachedByExtension) {
  // .bmp has its cached entry; an unknown type gets the generic image; .png gets one appended icon.
  EXPECT_EQ(Browser->FileIconIndex(QStringLiteral("x.BMP")), 0);
  EXPECT_EQ(Browser->FileIconIndex(QStringLiteral("x.tga")), 0);
  const int Count = Browser->imgFiles().Count();
  // The first .png lookup appends one icon at the end of the image list, so its index equals the
  // count taken before it.
  const int Png = Browser->FileIconIndex(QStringLiteral("x.png"));
  EXPECT_EQ(Png, Count);
  // A second .png name reuses the cached entry, and the list grows by exactly one.
  EXPECT_EQ(Browser->FileIconIndex(QStringLiteral("y.PNG")), Png);
  EXPECT_EQ(Browser->imgFiles().Count(), Count + 1);
}

TEST_F(BrowseFileTest, OpenPathFocusesTheFileInItsFolder) {
  const QString Folder = Dir.filePath(QStringLiteral("drive/photos"));
  test::WriteFile(Folder + QStringLiteral("/one.bmp"), "x");
  test::WriteFile(Folder + QStringLiteral("/two.bmp"), "x");
  // OpenPath finds the folder node whose path is the file's folder, here reached through a volume,
  // and selects the file without waiting.
  Browser->OpenPath(Folder + QStringLiteral("/two.bmp"));
  const QModelIndex Current = Browser->vstFolder->currentIndex();
  ASSERT_TRUE(Current.isValid());
  EXPECT_EQ(Browser->FolderModel()->NodeOf(Current)->Data.Path, Folder);
  EXPECT_EQ(Browser->SelectedFile, Folder + QStringLiteral("/two.bmp"));
  QCoreApplication::processEvents();
  // The load request still goes through the event queue, so it only counts after processing
  // events.
  EXPECT_EQ(Counter.Count, 1);
}

TEST_F(BrowseFileTest, OpenPathInBackgroundFocusesTheFileWhenItsListArrives) {
  const QString Folder = Dir.filePath(QStringLiteral("drive/photos"));
  for (const char* Name : {"one.bmp", "two.bmp", "three.bmp"})
    test::WriteFile(Folder + QLatin1Char('/') + QLatin1String(Name), "x");
  // The folder node is selected at once, but its file list is built by a worker and focuses
  // two.bmp once it arrives.
  Browser->OpenPathInBackground(Folder + QStringLiteral("/two.bmp"));
  EXPECT_EQ(Browser->FolderModel()->NodeOf(Browser->vstFolder->currentIndex())->Data.Path, Folder);
  // Polls until the background listing has been applied to the model.
  ASSERT_TRUE(WaitFor([&] { return !Browser->ListingPending(); }));
  EXPECT_EQ(Browser->FileModel()->rowCount(), 3);
  EXPECT_EQ(Browser->vstFiles->currentIndex().data().toString(), QStringLiteral("two.bmp"));
  EXPECT_EQ(Browser->SelectedFile, Folder + QStringLiteral("/two.bmp"));
}

TEST_F(BrowseFileTest, AListingMadeMeanwhileWinsOverOneOnItsWay) {
  const QString Photos = Dir.filePath(QStringLiteral("drive/photos"));
  const QString Holiday = Shell->Desktop + QStringLiteral("/Holiday");
  test::WriteFile(Photos + QStringLiteral("/one.bmp"), "x");
  test::WriteFile(Holiday + QStringLiteral("/a.bmp"), "x");
  test::WriteFile(Holiday + QStringLiteral("/b.bmp"), "x");
  // A background listing of Photos is started, then Holiday is listed directly; the direct listing
  // clears the pending state.
  Browser->OpenPathInBackground(Photos + QStringLiteral("/one.bmp"));
  Browser->ListFolderPath(Holiday);
  EXPECT_FALSE(Browser->ListingPending());
  // The worker's late list of the other folder changes nothing.
  QThreadPool::globalInstance()->waitForDone();
  test::Settle();
  ASSERT_EQ(Browser->FileModel()->rowCount(), 2);
  EXPECT_EQ(Browser->FileModel()->Files()[0].FullPath, Holiday + QStringLiteral("/a.bmp"));
}

TEST_F(BrowseFileTest, DoubleClickOpensTheFileUnderTheLastPress) {
  const QString Folder = Shell->Desktop + QStringLiteral("/Holiday");
  test::WriteFile(Folder + QStringLiteral("/a.bmp"), "x");
  Browser->ListFolderPath(Folder);
  QWidget* Viewport = Browser->vstFiles->viewport();
  // Sends a press and then a double-click at the same point, since the opened file is taken from
  // the last press.
  auto Click = [&](QPoint P) {
    QMouseEvent Press(QEvent::MouseButtonPress, P, Viewport->mapToGlobal(P), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(Viewport, &Press);
    QMouseEvent Double(QEvent::MouseButtonDblClick, P, Viewport->mapToGlobal(P), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Viewport, &Double);
  };
  // A point below the only item opens nothing.
  Click(QPoint(Viewport->width() / 2, Viewport->height() - 5)); // below the only item
  EXPECT_TRUE(Shell->Opened.isEmpty());
  // The centre of the item opens its full path through the shell.
  Click(Browser->vstFiles->visualRect(Browser->FileModel()->index(0, 0)).center());
  EXPECT_EQ(Shell->Opened, QStringList{Folder + QStringLiteral("/a.bmp")});
}

TEST_F(BrowseFileTest, LongCaptionsGrowTheFolderColumnOnceToTheWidest) {
  // Four captions share the long prefix; the one ending "and then some" is the widest.
  const QString Long = QStringLiteral("A folder with a rather long name that does not fit the column");
  for (const char* Tail : {" 1", " 2", " 3", " and then some"})
    QDir(Shell->Desktop).mkdir(Long + QLatin1String(Tail));
  TfrmBrwFile Other;
  Other.resize(200, 400);
  Other.show();
  const int Before = Other.vstFolder->columnWidth(0);
  // The starting width of column 0 for a 200 pixel wide form.
  EXPECT_EQ(Before, 195);
  // Grabbing paints the tree, and painting is what measures the captions and widens the column.
  Other.grab(); // paints, which measures the captions
  QCoreApplication::processEvents();
  const int Grown = Other.vstFolder->columnWidth(0);
  const int Widest =
      Other.vstFolder->fontMetrics().horizontalAdvance(Long + QStringLiteral(" and then some"));
  EXPECT_GT(Grown, Widest);
  // The column grows once past the widest caption but by less than 100 pixels beyond it, so the
  // growth is not the sum of every caption's shortfall.
  EXPECT_LT(Grown, Widest + 100); // not the shortfalls of four captions added up
  // Everything fits now: another paint leaves the column as it is.
  Other.grab();
  QCoreApplication::processEvents();
  EXPECT_EQ(Other.vstFolder->columnWidth(0), Grown);
}

// The nodes below Node, at any depth.
int CountBelow(const TFolderNode* Node) {
  int Count = 0;
  for (const auto& C : Node->Children)
    Count += 1 + CountBelow(C.get());
  return Count;
}

TEST_F(BrowseFileTest, StarExpandsOneLevelPerPressThroughLinksThatLeadBack) {
  // Two subfolders of Loop lead back to Loop: expanding everything would never end.
  const QString Loop = Shell->Desktop + QStringLiteral("/Loop");
  QDir().mkdir(Loop);
  ASSERT_TRUE(QFile::link(Loop, Loop + QStringLiteral("/back1")));
  ASSERT_TRUE(QFile::link(Loop, Loop + QStringLiteral("/back2")));
  TfrmBrwFile Other;
  Other.resize(200, 400);
  Other.show();
  TFolderNode* Node = Child(Other.RootNode(), QStringLiteral("Loop"));
  ASSERT_NE(Node, nullptr);
  Other.vstFolder->setCurrentIndex(Other.FolderModel()->IndexOf(Node));
  auto Star = [&] {
    QKeyEvent Press(QEvent::KeyPress, Qt::Key_Asterisk, Qt::NoModifier, QStringLiteral("*"));
    QCoreApplication::sendEvent(Other.vstFolder, &Press);
  };
  // Each press expands one more level: 2 nodes, then 2 + 4 = 6, then 2 + 4 + 8 = 14.
  Star();
  EXPECT_TRUE(Other.vstFolder->isExpanded(Other.FolderModel()->IndexOf(Node)));
  EXPECT_EQ(CountBelow(Node), 2);
  Star();
  EXPECT_EQ(CountBelow(Node), 2 + 4);
  Star();
  EXPECT_EQ(CountBelow(Node), 2 + 4 + 8);
  // The desktop node is not collapsed by it either.
  Other.vstFolder->setCurrentIndex(Other.FolderModel()->IndexOf(Other.RootNode()));
  // The star key on the desktop leaves it expanded as well.
  Star();
  EXPECT_TRUE(Other.vstFolder->isExpanded(Other.FolderModel()->IndexOf(Other.RootNode())));
}

TEST_F(BrowseFileTest, F5ReadsTheFocusedFolderAgain) {
  const QString Holiday = Shell->Desktop + QStringLiteral("/Holiday");
  TFolderNode* Node = Child(Browser->RootNode(), QStringLiteral("Holiday"));
  ASSERT_NE(Node, nullptr);
  Browser->vstFolder->setCurrentIndex(Browser->FolderModel()->IndexOf(Node));
  Browser->vstFolder->expand(Browser->FolderModel()->IndexOf(Node));
  ASSERT_EQ(Node->Children.size(), 1u); // Day1
  // Holiday holds no files yet, so the title reads [0].
  EXPECT_EQ(Title(), QStringLiteral("[0]"));

  // Made after the folder was read: neither shows until F5.
  QDir(Holiday).mkdir(QStringLiteral("Day2"));
  test::WriteFile(Holiday + QStringLiteral("/new.bmp"), "x");
  // Relisting the files does not read the tree's children again; Day2 is still missing.
  Browser->ListFolderPath(Holiday);
  EXPECT_EQ(Node->Children.size(), 1u);
  QShortcut* F5 = nullptr;
  // The F5 shortcut is found among the form's children by its key and fired by emitting its
  // signal.
  for (QShortcut* S : Browser->findChildren<QShortcut*>())
    if (S->key() == QKeySequence(Qt::Key_F5)) F5 = S;
  ASSERT_NE(F5, nullptr);
  emit F5->activated();
  // After F5 the folder is read anew: both days in name order, new.bmp listed, title [1].
  ASSERT_EQ(Node->Children.size(), 2u);
  EXPECT_EQ(Node->Children[0]->Data.Caption, QStringLiteral("Day1"));
  EXPECT_EQ(Node->Children[1]->Data.Caption, QStringLiteral("Day2"));
  EXPECT_EQ(ListedNames(), QStringList{QStringLiteral("new.bmp")});
  EXPECT_EQ(Title(), QStringLiteral("[1]"));

  // On the desktop the computer, documents and network nodes stay in front.
  QDir(Shell->Desktop).mkdir(QStringLiteral("Fresh"));
  Browser->vstFolder->setCurrentIndex(Browser->FolderModel()->IndexOf(Browser->RootNode()));
  // Refreshing the desktop keeps the three special nodes in front and adds Fresh.
  Browser->RefreshFocusedFolder();
  const auto& Top = Browser->RootNode()->Children;
  EXPECT_EQ(Top[0]->Data.Kind, fkMyComputer);
  EXPECT_EQ(Top[1]->Data.Kind, fkMyDocuments);
  EXPECT_EQ(Top[2]->Data.Kind, fkNetwork);
  EXPECT_NE(Child(Browser->RootNode(), QStringLiteral("Fresh")), nullptr);
  // Holiday's node was made anew, so its children are empty until it is expanded again.
  EXPECT_EQ(Child(Browser->RootNode(), QStringLiteral("Holiday"))->Children.size(), 0u); // read anew, lazily
}

TEST(FindTextNoCase, AsciiLettersIgnoreCase) {
  // ASCII letters fold: "/.jpg/" matches "/.JPG/" at index 5.
  EXPECT_EQ(FindTextNoCase(QStringLiteral("/.ico/.JPG/"), QStringLiteral("/.jpg/")), 5);
  EXPECT_EQ(FindTextNoCase(QStringLiteral("/.ico/"), QStringLiteral("/.png/")), -1);
  // Letters beyond ASCII compare exactly, so Ä does not match ä, yet Ä matches Ä at index 1 while
  // the b folds.
  EXPECT_EQ(FindTextNoCase(QStringLiteral("ÄB"), QStringLiteral("äb")), -1);
  EXPECT_EQ(FindTextNoCase(QStringLiteral("xÄB"), QStringLiteral("Äb")), 1);
  // An empty needle is found at index 0.
  EXPECT_EQ(FindTextNoCase(QStringLiteral("abc"), QString()), 0);
}

// The view menu's entry with this text.
QAction* MenuEntry(TfrmBrwFile& Browser, const char* Text) {
  for (QAction* A : Browser.ViewMenu()->actions())
    if (A->text() == QLatin1String(Text)) return A;
  return nullptr;
}

TEST_F(BrowseFileTest, SortOrdersFromTheMenuAreRememberedAndEveryListingStartsInThem) {
  const QString Folder = Shell->Desktop + QStringLiteral("/Holiday");
  const QDateTime Base = QDateTime::currentDateTime().addDays(-1);
  struct TFile {
    const char* Name;
    int Bytes;
    int Minutes; // modified this long after Base
  };
  // Sizes 3, 1, 2 bytes and times 0, 20, 10 minutes after a day ago, so each key gives a different
  // order.
  for (const TFile& F : {TFile{"scan10.bmp", 3, 0}, TFile{"scan2.bmp", 1, 20}, TFile{"Scan1.tga", 2, 10}}) {
    const QString Path = Folder + QLatin1Char('/') + QLatin1String(F.Name);
    test::WriteFile(Path, QByteArray(F.Bytes, 'x'));
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::ReadWrite));
    ASSERT_TRUE(File.setFileTime(Base.addSecs(60 * F.Minutes), QFileDevice::FileModificationTime));
  }
  // Sets the default order back when the test ends, since the chosen order is remembered for later
  // browsers.
  const TScopeExit Restore([this] { Browser->SetSortOrder(skName, false); });
  Browser->ListFolderPath(Folder);
  EXPECT_EQ(ListedNames(), (QStringList{"Scan1.tga", "scan2.bmp", "scan10.bmp"})); // natural, any case
  FocusFile(1);                                                                    // scan2.bmp
  struct TCase {
    const char* Entry;
    QStringList Expected;
  };
  // The direction stays while the key changes: size ascending gives 1, 2, 3 bytes; Descending
  // reverses it; Date Modified then lists newest first (20, 10, 0 minutes); Ascending gives 0, 10,
  // 20; Type puts both .bmp files in name order before .tga.
  const TCase Cases[] = {
      {"Sort by Size", {"scan2.bmp", "Scan1.tga", "scan10.bmp"}},
      {"Descending", {"scan10.bmp", "Scan1.tga", "scan2.bmp"}},
      {"Sort by Date Modified", {"scan2.bmp", "Scan1.tga", "scan10.bmp"}},
      {"Ascending", {"scan10.bmp", "Scan1.tga", "scan2.bmp"}},
      {"Sort by Type", {"scan2.bmp", "scan10.bmp", "Scan1.tga"}},
      {"Sort by Name", {"Scan1.tga", "scan2.bmp", "scan10.bmp"}},
      {"Sort by Size", {"scan2.bmp", "Scan1.tga", "scan10.bmp"}},
  };
  for (const TCase& C : Cases) {
    QAction* Entry = MenuEntry(*Browser, C.Entry);
    ASSERT_NE(Entry, nullptr) << C.Entry;
    Entry->trigger();
    EXPECT_EQ(ListedNames(), C.Expected) << C.Entry;
    EXPECT_TRUE(Entry->isChecked()) << C.Entry;
    // The focused file stays focused wherever it moves.
    EXPECT_EQ(Browser->vstFiles->currentIndex().data().toString(), QStringLiteral("scan2.bmp")) << C.Entry;
  }
  // The header reverses the listing shown; the next listing starts in the chosen order again.
  Browser->vstFilesHeaderClick();
  // The header reverses only the listing shown: size descending, 3, 2, 1 bytes.
  EXPECT_EQ(ListedNames(), (QStringList{"scan10.bmp", "Scan1.tga", "scan2.bmp"}));
  EXPECT_EQ(Browser->vstFiles->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  Browser->ListFolderPath(Folder);
  // Relisting restores the chosen size order, ascending.
  EXPECT_EQ(ListedNames(), (QStringList{"scan2.bmp", "Scan1.tga", "scan10.bmp"}));
  EXPECT_EQ(Browser->vstFiles->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  MenuEntry(*Browser, "Descending")->trigger();
  // Remembered: another browser starts with the same order.
  TfrmBrwFile Next;
  EXPECT_EQ(Next.SortKey(), skSize);
  EXPECT_TRUE(Next.SortDescending());
  Next.ListFolderPath(Folder);
  EXPECT_EQ(Next.FileModel()->index(0, 0).data().toString(), QStringLiteral("scan10.bmp"));
  EXPECT_TRUE(Next.FilesSortDescending());
}

TEST_F(BrowseFileTest, TheThumbnailGridSharesTheFocusAndIsRemembered) {
  // Thumbnails are written under the XDG cache location, so it is pointed into the temporary tree
  // and restored afterwards together with the thumbnail mode.
  const QByteArray OldCache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("cache"))));
  const TScopeExit Restore([this, OldCache] {
    Browser->SetThumbnailMode(false);
    qputenv("XDG_CACHE_HOME", OldCache);
  });
  const QString Folder = Shell->Desktop + QStringLiteral("/Holiday");
  test::WriteFile(Folder + QStringLiteral("/a.bmp"), test::MakeBmp(40, 20));
  // The second file has a bitmap name but cannot be decoded.
  test::WriteFile(Folder + QStringLiteral("/b.bmp"), "BM not a bitmap");
  test::WriteFile(Folder + QStringLiteral("/c.bmp"), test::MakeBmp(20, 40, 0, 0, 250));
  // Focused in the tree, so the tree taking the focus does not list another folder.
  Browser->vstFolder->setCurrentIndex(Browser->FolderModel()->IndexOf(Child(Browser->RootNode(), "Holiday")));
  EXPECT_FALSE(Browser->ThumbnailMode());
  // The grid is created only when thumbnail mode is first shown.
  EXPECT_EQ(Browser->vstThumbs, nullptr); // made when first shown
  // Triggering the action switches the stacked file views from the list to the grid.
  Browser->ThumbnailAction()->trigger();
  ASSERT_TRUE(Browser->ThumbnailMode());
  ASSERT_NE(Browser->vstThumbs, nullptr);
  EXPECT_EQ(Browser->FileViews->currentWidget(), Browser->vstThumbs);
  // One focus: the grid moves the list's, and the file is asked for once.
  Browser->vstThumbs->setCurrentIndex(Browser->FileModel()->index(2, 0));
  EXPECT_EQ(Browser->vstFiles->currentIndex().row(), 2);
  EXPECT_TRUE(Browser->SelectedFile.endsWith(QLatin1String("c.bmp")));
  QCoreApplication::processEvents();
  EXPECT_EQ(Counter.Count, 1);

  TThumbnailProvider* Provider = Browser->vstThumbs->Provider();
  // Waits until the visible cells are finished and the provider has no work left.
  ASSERT_TRUE(WaitFor([&] { return Browser->vstThumbs->ScreenComplete() && Provider->Idle(); }));
  const auto& Files = Browser->FileModel()->Files();
  EXPECT_EQ(Provider->State(Files[0].FullPath), TThumbnailProvider::tsReady);
  EXPECT_EQ(Provider->State(Files[1].FullPath), TThumbnailProvider::tsFailed); // a broken picture
  ASSERT_EQ(Provider->State(Files[2].FullPath), TThumbnailProvider::tsReady);
  // A 20 by 40 picture keeps its size in the thumbnail rather than being enlarged.
  EXPECT_EQ(Provider->Image(Files[2].FullPath)->size(), QSize(20, 40)); // never enlarged
  const QString Normal = Dir.filePath(QStringLiteral("cache/thumbnails/normal"));
  // Only the two bitmaps that decode leave a file in the cache.
  EXPECT_EQ(QDir(Normal).entryList(QDir::Files).size(), 2);

  // Remembered for the next start, and back to the list.
  EXPECT_TRUE(TfrmBrwFile().ThumbnailMode());
  Browser->ThumbnailAction()->trigger();
  EXPECT_FALSE(Browser->ThumbnailMode());
  EXPECT_EQ(Browser->FileViews->currentWidget(), Browser->vstFiles);
  EXPECT_FALSE(TfrmBrwFile().ThumbnailMode());
}

TEST_F(BrowseFileTest, TheGridAsksForWhatIsInSightAndDropsAFolderLeft) {
  const QByteArray OldCache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("cache"))));
  const TScopeExit Restore([this, OldCache] {
    Browser->SetThumbnailMode(false);
    qputenv("XDG_CACHE_HOME", OldCache);
  });
  const QString Folder = Shell->Desktop + QStringLiteral("/Holiday");
  const QByteArray Bmp = test::MakeBmp(8, 8);
  // 200 small bitmaps, far more than one screen of the grid holds.
  for (int i = 1; i <= 200; ++i)
    test::WriteFile(Folder + QStringLiteral("/%1.bmp").arg(i), Bmp);
  Browser->resize(200, 500);
  Browser->SetThumbnailMode(true, false);
  Browser->vstFolder->setCurrentIndex(Browser->FolderModel()->IndexOf(Child(Browser->RootNode(), "Holiday")));
  TThumbnailView* Grid = Browser->vstThumbs;
  TThumbnailProvider* Provider = Grid->Provider();
  ASSERT_TRUE(WaitFor([&] { return Grid->ScreenComplete() && Provider->Idle(); }));
  // The first and last visible rows; at the top the first is 0.
  const auto [First, Last] = Grid->VisibleRows();
  ASSERT_EQ(First, 0);
  ASSERT_GT(Last, 0);
  const auto& Files = Browser->FileModel()->Files();
  auto Ready = [&](int Row) {
    return Provider->State(Files[std::size_t(Row)].FullPath) == TThumbnailProvider::tsReady;
  };
  for (int Row = First; Row <= Last; ++Row)
    EXPECT_TRUE(Ready(Row)) << Row;
  // A page ahead is made too, but not the whole folder.
  EXPECT_TRUE(Ready(Last + 1));
  EXPECT_FALSE(Ready(199));
  const QString Normal = Dir.filePath(QStringLiteral("cache/thumbnails/normal"));
  EXPECT_LT(QDir(Normal).entryList(QDir::Files).size(), 100);

  // Scrolling to the end brings row 199 into sight and makes its thumbnail.
  Grid->scrollToBottom();
  ASSERT_TRUE(WaitFor([&] { return Grid->ScreenComplete() && Provider->Idle(); }));
  EXPECT_EQ(Grid->VisibleRows().second, 199);
  EXPECT_TRUE(Ready(199));

  // Another folder: what was held for this one goes.
  Browser->vstFolder->setCurrentIndex(Browser->FolderModel()->IndexOf(Child(Browser->RootNode(), "Empty")));
  EXPECT_EQ(Provider->MemoryBytes(), 0u);
  EXPECT_TRUE(Provider->Idle() || Provider->Pending() == 0);
}

} // namespace
} // namespace pictoria
