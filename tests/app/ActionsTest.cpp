// The viewer's actions: turning and mirroring the view and saving it, the clipboard, moving files to
// the trash and back, the slide show, and the window of keys.
#include "AppTestSupport.h"

#include "app/KeysWindow.h"
#include "app/Main.h"
#include "app/Orientation.h"
#include "app/UiTexts.h"
#include "app/linux/ShellServicesLinux.h"

#include <QAction>
#include <QClipboard>
#include <QDirIterator>
#include <QImageReader>
#include <QMimeData>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace pictoria {
namespace {

using test::BmpOf;

// Width x Height pixels, every one of its own colour.
QImage Distinct(int Width, int Height) {
  // Format_RGBX8888 has no alpha, so comparing rgba() later sees only the three colour channels;
  // for 3 x 2 the red value takes one value per column (10, 50, 90) and green one per row (20,
  // 80), so pixel (2, 1) is (90, 80, 40) and no two pixels match.
  QImage Image(Width, Height, QImage::Format_RGBX8888);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      Image.setPixelColor(x, y, QColor((40 * x + 10) % 256, (60 * y + 20) % 256, (5 * x * y + 30) % 256));
  return Image;
}

// Where every source pixel lands, worked out by hand for a 3 x 2 source.
QImage Expected(const QImage& Source, TOrientation O) {
  const QSize S = Source.size();
  QImage Out(OrientedSize(S, O), QImage::Format_RGBX8888);
  for (int y = 0; y < S.height(); ++y)
    for (int x = 0; x < S.width(); ++x) {
      // The source is mirrored first, then turned clockwise Turns times; each turn maps (X, Y) in
      // a W x H picture to (H - 1 - Y, X) and swaps W and H, so for a 3 x 2 source and one turn
      // (0, 0) lands at (1, 0) and (2, 1) at (0, 2) in the 2 x 3 result.
      int X = O.Mirrored ? S.width() - 1 - x : x, Y = y, W = S.width(), H = S.height();
      for (int t = 0; t < O.Turns; ++t) {
        const int NewX = H - 1 - Y;
        Y = X;
        X = NewX;
        std::swap(W, H);
      }
      Out.setPixelColor(X, Y, Source.pixelColor(x, y));
    }
  return Out;
}

// The size check comes first, so pixelColor is never asked for a point outside B.
bool SamePixels(const QImage& A, const QImage& B) {
  if (A.size() != B.size()) return false;
  for (int y = 0; y < A.height(); ++y)
    for (int x = 0; x < A.width(); ++x)
      if (A.pixelColor(x, y).rgba() != B.pixelColor(x, y).rgba()) return false;
  return true;
}

// Covers all eight orientations of a 3 x 2 picture: the turned image must match the hand-worked
// one, ShownPoint must send each source pixel to where its colour now is, and SourcePoint must
// undo ShownPoint.
TEST(Orientation, EveryTurnAndMirrorMapsPixelsBothWays) {
  const QImage Source = Distinct(3, 2);
  for (const bool Mirrored : {false, true})
    for (int Turns = 0; Turns < 4; ++Turns) {
      const TOrientation O{Turns, Mirrored};
      const QImage Want = Expected(Source, O);
      EXPECT_TRUE(SamePixels(Oriented(Source, O), Want)) << Turns << Mirrored;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          const QPoint Shown = ShownPoint(QPoint(x, y), Source.size(), O);
          EXPECT_EQ(Want.pixelColor(Shown), Source.pixelColor(x, y)) << Turns << Mirrored;
          EXPECT_EQ(SourcePoint(Shown, Source.size(), O), QPoint(x, y));
        }
    }
}

// Mirror on a turned orientation negates the turns, so {1, false} becomes {3, true}; the last
// check proves it on pixels by mirroring the already turned picture left to right.
TEST(Orientation, StepsCompose) {
  const TOrientation None;
  EXPECT_EQ(None.Clockwise().Clockwise().Clockwise().Clockwise(), None);
  EXPECT_EQ(None.Clockwise().CounterClockwise(), None);
  EXPECT_EQ(None.HalfTurn(), None.Clockwise().Clockwise());
  EXPECT_EQ(None.Mirror().Mirror(), None);
  // Mirroring what is shown after a quarter turn is the source mirrored, then turned back.
  EXPECT_EQ(None.Clockwise().Mirror(), (TOrientation{3, true}));
  const QImage Source = Distinct(3, 2);
  const TOrientation Turned = None.Clockwise();
  EXPECT_TRUE(SamePixels(Oriented(Source, Turned.Mirror()), Oriented(Source, Turned).mirrored(true, false)));
}

// Each test gets its own settings folder, trash and picture folder, a fake shell pointing Desktop
// and Documents at its temporary folder, and a shown main form whose message and trash-question
// hooks record what they were given.
class ActionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Settings go to this test's empty folder, so every form starts from defaults such as asking
    // before trash and a 4000 ms slide interval.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Config.path());
    FHadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    FOldData = qgetenv("XDG_DATA_HOME");
    // The trash of the test run, on the same file system as its files.
    qputenv("XDG_DATA_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("data"))));
    QDir().mkpath(Folder());
    Shell->Desktop = Dir.path();
    Shell->Documents = Dir.path();
    // The shell's answers are set before the form is constructed.
    Form = std::make_unique<TMainForm>(nullptr, 1033);
    Form->resize(800, 600);
    Form->ShowMessage = [this](const QString& Text) { Messages << Text; };
    // The answer and the do-not-ask tick come from AnswerYes and TickDoNotAsk, which tests change
    // between presses.
    Form->AskTrash = [this](const QString& Path, bool& DoNotAskAgain) {
      Asked << Path;
      DoNotAskAgain = TickDoNotAsk;
      return AnswerYes;
    };
    Form->show();
    test::Settle();
  }
  void TearDown() override {
    // The form is destroyed before XDG_DATA_HOME is restored, so it never sees the user's own
    // trash location.
    Form.reset();
    if (FHadData)
      qputenv("XDG_DATA_HOME", FOldData);
    else
      qunsetenv("XDG_DATA_HOME");
  }

  QString Folder() const { return Dir.filePath(QStringLiteral("pictures")); }
  QString Trash() const { return Dir.filePath(QStringLiteral("data/Trash")); }
  QString Write(const QString& Name, const QByteArray& Bytes) {
    const QString Path = Folder() + QLatin1Char('/') + Name;
    test::WriteFile(Path, Bytes);
    return Path;
  }
  void Open(const QString& Path) {
    Form->FileBrowser->OpenPath(Path);
    test::Settle();
  }
  // Only the first enabled action bound to Keys is triggered, then the loads it started are
  // awaited; with none, the failure is recorded and the test goes on.
  void Press(const QKeySequence& Keys) {
    for (QAction* A : Form->actions())
      if (A->shortcuts().contains(Keys) && A->isEnabled()) {
        A->trigger();
        test::Settle();
        return;
      }
    ADD_FAILURE() << "no enabled action for " << Keys.toString().toStdString();
  }
  QStringList Listed() const {
    QStringList Names;
    for (const TFileNodeData& F : Form->FileBrowser->FileModel()->Files())
      Names << F.FileName;
    return Names;
  }
  QString Panel(int Index) const { return Form->StatusBar1->Panels[std::size_t(Index)].Text; }

  QTemporaryDir Config;
  QTemporaryDir Dir;
  test::TShellScope Shell;
  std::unique_ptr<TMainForm> Form;
  QStringList Messages;
  QStringList Asked;
  bool AnswerYes = true;
  bool TickDoNotAsk = false;

private:
  // Kept apart from FOldData so an unset variable is unset again rather than set to empty.
  bool FHadData = false;
  QByteArray FOldData;
};

// Orientation is a view state: the file keeps its 3 x 2 size in the status bar, and saving writes
// the picture as it is shown.
TEST_F(ActionsTest, TurnsAndMirrorShowAndSaveThePictureAsShown) {
  const QImage Source = Distinct(3, 2);
  const QString Path = Write(QStringLiteral("scan.bmp"), BmpOf(Source));
  Open(Path);
  ASSERT_EQ(Form->ShownFile(), Path);

  struct TCase {
    QList<QKeySequence> Keys;
    TOrientation Result;
  };
  const QKeySequence Cw(Qt::CTRL | Qt::Key_R), Ccw(Qt::CTRL | Qt::Key_L),
      Half(Qt::CTRL | Qt::SHIFT | Qt::Key_R), Mirror(Qt::CTRL | Qt::Key_M);
  // Results follow the rule that Mirror negates turns: Cw then Mirror is {1, false} to {3, true};
  // Mirror then Cw is {0, true} to {1, true}; Half, Mirror, Half is {2, false}, {2, true}, then
  // {0, true}.
  const TCase Cases[] = {
      {{Cw}, {1, false}},
      {{Ccw}, {3, false}},
      {{Half}, {2, false}},
      {{Mirror}, {0, true}},
      {{Cw, Mirror}, {3, true}},
      {{Mirror, Cw}, {1, true}},
      {{Cw, Cw, Ccw, Ccw}, {0, false}},
      {{Half, Mirror, Half}, {0, true}},
  };
  int Index = 0;
  for (const TCase& C : Cases) {
    // Reset before each case so the keys of one case do not add to the last.
    Form->SetViewOrientation(TOrientation());
    for (const QKeySequence& K : C.Keys)
      Press(K);
    EXPECT_EQ(Form->ViewOrientation(), C.Result) << Index;
    const QImage Want = Expected(Source, C.Result);
    EXPECT_EQ(Form->Image1->size(), Want.size()) << Index;
    EXPECT_EQ(Panel(2), QStringLiteral("3 x 2")) << Index; // the status tells the file's own size
    EXPECT_TRUE(SamePixels(Form->Image1->Shown(), Want)) << Index;

    // Ctrl+S: the file chosen gets the picture as shown, read back by another PNG decoder.
    const QString Saved = Dir.filePath(QStringLiteral("saved%1.png").arg(Index));
    QString Suggested;
    // The hook records the suggested path and answers with a fresh file for each case.
    Form->AskSavePath = [&](const QString& S) {
      Suggested = S;
      return Saved;
    };
    Press(QKeySequence(Qt::CTRL | Qt::Key_S));
    // The suggestion is the shown file's folder and base name with a .png ending.
    EXPECT_EQ(Suggested, Folder() + QStringLiteral("/scan.png"));
    QImageReader Reader(Saved, "png");
    const QImage Back = Reader.read();
    ASSERT_FALSE(Back.isNull()) << Index << Reader.errorString().toStdString();
    // The decoder may return another pixel format, so it is converted before comparing.
    EXPECT_TRUE(SamePixels(Back.convertToFormat(QImage::Format_RGBX8888), Want)) << Index;
    ++Index;
  }
  EXPECT_TRUE(Messages.isEmpty());

  // Zoomed in, the turned picture is scaled as a whole.
  Form->SetViewOrientation(TOrientation{1, false});
  // One zoom step scales by 1.5, so the 2 x 3 turned picture is compared with its size times 1.5
  // as Qt rounds it; only the corners are checked, since the inner pixels depend on the scaling.
  Press(QKeySequence(Qt::CTRL | Qt::Key_Plus));
  const QImage Zoomed = Form->Image1->Shown();
  const QImage Want = Expected(Source, TOrientation{1, false});
  ASSERT_EQ(Zoomed.size(), Want.size() * 1.5);
  EXPECT_EQ(Zoomed.pixelColor(0, 0), Want.pixelColor(0, 0));
  EXPECT_EQ(Zoomed.pixelColor(Zoomed.width() - 1, Zoomed.height() - 1),
            Want.pixelColor(Want.width() - 1, Want.height() - 1));

  // Another file is shown unturned; the turns went with the file.
  const QString Other = Write(QStringLiteral("other.bmp"), BmpOf(Distinct(4, 2)));
  Open(Other);
  ASSERT_EQ(Form->ShownFile(), Other);
  EXPECT_EQ(Form->ViewOrientation(), TOrientation());
  EXPECT_EQ(Form->Image1->size(), QSize(4, 2));
}

// SaveShownPicture reports failure through its return value and fills Error with a reason.
TEST_F(ActionsTest, SavingNeverLeavesAPartFileAndCancelWritesNothing) {
  Open(Write(QStringLiteral("a.bmp"), BmpOf(Distinct(3, 2))));
  // A folder that does not exist: a clear reason, and nothing written anywhere.
  QString Error;
  EXPECT_FALSE(Form->SaveShownPicture(Dir.filePath(QStringLiteral("missing/a.png")), &Error));
  EXPECT_FALSE(Error.isEmpty());
  // Saving over a file replaces it whole; no temporary file stays beside it.
  const QString Target = Dir.filePath(QStringLiteral("out/a.png"));
  QDir().mkpath(Dir.filePath(QStringLiteral("out")));
  test::WriteFile(Target, "old");
  EXPECT_TRUE(Form->SaveShownPicture(Target, &Error));
  // Listing hidden files too catches a leftover temporary file even if its name starts with a dot.
  EXPECT_EQ(QDir(Dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
            QStringList{"a.png"});
  EXPECT_EQ(QImage(Target).size(), QSize(3, 2));
  // A cancelled dialog writes nothing.
  Form->AskSavePath = [](const QString&) { return QString(); };
  Press(QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("/a.png")));
  EXPECT_TRUE(Messages.isEmpty());
}

// The picture is shown smaller than it is, so a copy of the widget's pixels would fail the
// comparison with the full 300 x 200 source.
TEST_F(ActionsTest, ClipboardTakesThePictureAsShownAndThePath) {
  QClipboard* Clipboard = QGuiApplication::clipboard();
  const QImage Source = Distinct(300, 200);
  const QString Path = Write(QStringLiteral("big picture.bmp"), BmpOf(Source));
  Open(Path);
  // Shown scaled down and turned: the clipboard gets the whole picture, turned, at its natural size.
  Form->resize(500, 400);
  Press(QKeySequence(Qt::Key_F));
  // Guards the premise: if F did not shrink the view, the test would prove nothing.
  ASSERT_LT(Form->Image1->width(), 300);
  // Ctrl+L is one counter-clockwise turn, which is {3, false}.
  Press(QKeySequence(Qt::CTRL | Qt::Key_L));
  Press(QKeySequence(Qt::CTRL | Qt::Key_C));
  const QImage Copied = Clipboard->image();
  EXPECT_TRUE(
      SamePixels(Copied.convertToFormat(QImage::Format_RGBX8888), Expected(Source, TOrientation{3, false})));

  // Ctrl+Shift+C puts the path on the clipboard both as text and as a file URL.
  Press(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  const QMimeData* Data = Clipboard->mimeData();
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data->text(), Path);
  EXPECT_EQ(Data->urls(), QList<QUrl>{QUrl::fromLocalFile(Path)});
}

// The name holds a space and a percent sign so the escaping in the trash info file is exercised.
TEST_F(ActionsTest, TrashShowsTheNextFileAndUndoPutsItBack) {
  const QString A = Write(QStringLiteral("a.bmp"), BmpOf(Distinct(3, 2)));
  const QString B = Write(QStringLiteral("b 100%.bmp"), BmpOf(Distinct(4, 2)));
  const QString C = Write(QStringLiteral("c.bmp"), BmpOf(Distinct(5, 2)));
  Open(B);
  ASSERT_EQ(Form->ShownFile(), B);
  EXPECT_FALSE(Form->ActionOf(atUndoDelete)->isEnabled());

  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(Asked, QStringList{B});
  EXPECT_FALSE(QFileInfo::exists(B));
  const QString InTrash = Trash() + QStringLiteral("/files/b 100%.bmp");
  EXPECT_TRUE(QFileInfo::exists(InTrash));
  QFile Info(Trash() + QStringLiteral("/info/b 100%.bmp.trashinfo"));
  ASSERT_TRUE(Info.open(QIODevice::ReadOnly));
  const QList<QByteArray> Lines = Info.readAll().split('\n');
  Info.close();
  ASSERT_GE(Lines.size(), 3);
  EXPECT_EQ(Lines[0], "[Trash Info]");
  // toPercentEncoding("/") leaves the slashes alone, and the name becomes b%20100%25.bmp: space as
  // %20, percent as %25.
  EXPECT_EQ(Lines[1], "Path=" + QFile::encodeName(Folder()).toPercentEncoding("/") + "/b%20100%25.bmp");
  // mid(13) drops the 13 characters of "DeletionDate=", leaving the date, which must parse as ISO.
  EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(Lines[2].mid(13)), Qt::ISODate).isValid())
      << Lines[2].toStdString();
  EXPECT_TRUE(Lines[2].startsWith("DeletionDate="));
  // The next file is focused and shown.
  EXPECT_EQ(Listed(), (QStringList{"a.bmp", "c.bmp"}));
  // After b in the sorted list comes c, which is both selected and shown.
  EXPECT_EQ(Form->FileBrowser->SelectedFile, C);
  EXPECT_EQ(Form->ShownFile(), C);
  EXPECT_TRUE(Form->ActionOf(atUndoDelete)->isEnabled());

  // Ctrl+Z: back where it was, its trash entry gone, shown again.
  Press(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_TRUE(QFileInfo::exists(B));
  EXPECT_FALSE(QFileInfo::exists(InTrash));
  // Info still names the info file's path, and exists() asks the disk again.
  EXPECT_FALSE(Info.exists());
  EXPECT_EQ(Listed(), (QStringList{"a.bmp", "b 100%.bmp", "c.bmp"}));
  EXPECT_EQ(Form->ShownFile(), B);
  EXPECT_FALSE(Form->ActionOf(atUndoDelete)->isEnabled());

  // The last file: the one before it comes.
  Open(C);
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(Form->ShownFile(), B);
  // No answer yes: nothing moves.
  AnswerYes = false;
  // With the question answered no, the hook returns false and the file stays put.
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_TRUE(QFileInfo::exists(B));
  // The last one left: the view is emptied.
  AnswerYes = true;
  // The trash order is now c, a, b, so undo, which takes the most recent first, brings back b, a,
  // c.
  Open(A);
  Press(QKeySequence(Qt::Key_Delete));
  Open(B);
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_TRUE(Listed().isEmpty());
  EXPECT_EQ(Form->ShownFile(), QString());
  EXPECT_TRUE(Form->Image1->Shown().isNull());
  // Undo goes back in order: b, a, c.
  for (const QString& Back : {B, A, C}) {
    Press(QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_TRUE(QFileInfo::exists(Back)) << Back.toStdString();
    EXPECT_EQ(Form->ShownFile(), Back);
  }
  EXPECT_TRUE(Messages.isEmpty());
  EXPECT_TRUE(QDir(Trash() + QStringLiteral("/files")).isEmpty());
}

// The trash renames a second a.bmp to "a 2.bmp"; undo takes the newest entry first and refuses,
// with one message naming the file, while anything sits at the original path.
TEST_F(ActionsTest, UndoNeverReplacesAFileThatTookTheName) {
  const QString A = Write(QStringLiteral("a.bmp"), BmpOf(Distinct(3, 2)));
  Write(QStringLiteral("b.bmp"), BmpOf(Distinct(4, 2)));
  Open(A);
  Press(QKeySequence(Qt::Key_Delete));
  // A new file of the same name, trashed too: the trash keeps both under names of their own.
  const QByteArray Newer = BmpOf(Distinct(6, 2));
  test::WriteFile(A, Newer);
  Open(A);
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_TRUE(QFileInfo::exists(Trash() + QStringLiteral("/files/a.bmp")));
  EXPECT_TRUE(QFileInfo::exists(Trash() + QStringLiteral("/files/a 2.bmp")));
  EXPECT_TRUE(QFileInfo::exists(Trash() + QStringLiteral("/info/a 2.bmp.trashinfo")));

  // Something took the name meanwhile: refused with a message, nothing touched.
  test::WriteFile(A, "mine");
  Press(QKeySequence(Qt::CTRL | Qt::Key_Z));
  ASSERT_EQ(Messages.size(), 1);
  EXPECT_TRUE(Messages[0].contains(QStringLiteral("a.bmp"))) << Messages[0].toStdString();
  QFile Mine(A);
  ASSERT_TRUE(Mine.open(QIODevice::ReadOnly));
  EXPECT_EQ(Mine.readAll(), "mine");
  Mine.close();
  EXPECT_TRUE(QFileInfo::exists(Trash() + QStringLiteral("/files/a 2.bmp")));
  // A refused undo keeps its entry, so the action stays enabled for another try.
  EXPECT_TRUE(Form->ActionOf(atUndoDelete)->isEnabled());

  // Once the name is free the newest goes back first, then the older one is refused in its turn.
  ASSERT_TRUE(QFile::remove(A));
  Press(QKeySequence(Qt::CTRL | Qt::Key_Z));
  QFile Back(A);
  ASSERT_TRUE(Back.open(QIODevice::ReadOnly));
  EXPECT_EQ(Back.readAll(), Newer);
  // a.bmp is back in place now, so restoring the older entry is refused the same way and it stays
  // in the trash.
  Press(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_EQ(Messages.size(), 2);
  EXPECT_TRUE(QFileInfo::exists(Trash() + QStringLiteral("/files/a.bmp")));
}

// The trashed file is not in the listed folder, so the listing stays as it was while the view is
// emptied; undo shows the file again.
TEST_F(ActionsTest, TrashingTheFileShownFromAnotherFolderKeepsTheListing) {
  const QString A = Write(QStringLiteral("a.bmp"), BmpOf(Distinct(3, 2)));
  const QString Other = Dir.filePath(QStringLiteral("other"));
  QDir().mkpath(Other);
  test::WriteFile(Other + QStringLiteral("/z.bmp"), BmpOf(Distinct(3, 2)));
  Open(A);
  // The list moves on to another folder; the picture stays shown and focused.
  Form->FileBrowser->ListFolderPath(Other);
  ASSERT_EQ(Listed(), QStringList{"z.bmp"});
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_FALSE(QFileInfo::exists(A));
  EXPECT_EQ(Listed(), QStringList{"z.bmp"});
  EXPECT_EQ(Form->ShownFile(), QString());
  Press(QKeySequence(Qt::CTRL | Qt::Key_Z));
  EXPECT_TRUE(QFileInfo::exists(A));
  EXPECT_EQ(Form->ShownFile(), A);
}

TEST_F(ActionsTest, TheQuestionCanBeTurnedOffAndIsRemembered) {
  Write(QStringLiteral("a.bmp"), BmpOf(Distinct(3, 2)));
  const QString B = Write(QStringLiteral("b.bmp"), BmpOf(Distinct(3, 2)));
  const QString C = Write(QStringLiteral("c.bmp"), BmpOf(Distinct(3, 2)));
  EXPECT_TRUE(Form->AskBeforeTrash());
  EXPECT_TRUE(Form->ActionOf(atAskBeforeTrash)->isChecked());
  Open(B);
  // The hook ticks the box, so B is still asked about once, after which asking is off.
  TickDoNotAsk = true;
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(Asked.size(), 1);
  EXPECT_FALSE(Form->AskBeforeTrash());
  EXPECT_FALSE(Form->ActionOf(atAskBeforeTrash)->isChecked());
  // A new window remembers it and asks no more.
  Form = std::make_unique<TMainForm>(nullptr, 1033);
  Form->AskTrash = [this](const QString& Path, bool&) {
    Asked << Path;
    return true;
  };
  Form->show();
  Open(C);
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(Asked.size(), 1);
  EXPECT_FALSE(QFileInfo::exists(C));
  // The menu entry turns it on again.
  Form->ActionOf(atAskBeforeTrash)->trigger();
  EXPECT_TRUE(Form->AskBeforeTrash());
}

// Four files with the third unreadable; the show starts on the second at 120 ms steps, goes full
// screen with a blank cursor, and must wrap from the last file to the first.
TEST_F(ActionsTest, SlideShowStepsInOrderGoesRoundAndShowsErrors) {
  QStringList Files;
  for (const char* Name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"})
    Files << Write(QString::fromLatin1(Name), BmpOf(Distinct(3, 2)));
  // The third cannot be decoded.
  test::WriteFile(Files[2], "BM not really");
  Open(Files[1]);
  ASSERT_EQ(Form->ShownFile(), Files[1]);
  Form->SetSlideIntervalMs(120);
  Press(QKeySequence(Qt::SHIFT | Qt::Key_F5));
  EXPECT_TRUE(Form->SlideShowRunning());
  EXPECT_TRUE(Form->FullScreen());
  EXPECT_EQ(Form->imgFrame->viewport()->cursor().shape(), Qt::BlankCursor);

  // The pictures as they come, and what the status said with each.
  QStringList Seen{Form->ShownFile()};
  QStringList Errors{QString()};
  // Polls in 5 ms slices for up to 30 s, recording each change of the shown file and, when the
  // status bar is red, the error in panel 0.
  auto WaitFor = [&](int Count) {
    QElapsedTimer Clock;
    Clock.start();
    while (Seen.size() < Count && Clock.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (Form->ShownFile() != Seen.back()) {
        Seen << Form->ShownFile();
        Errors << (Form->StatusBar1->FontColor == QColor(Qt::red) ? Panel(0) : QString());
      }
    }
  };
  WaitFor(6);
  // Order 2, 3, 4, 1, 2, 3 proves the wrap; the unreadable file still takes its turn, showing its
  // error.
  EXPECT_EQ(Seen, (QStringList{Files[1], Files[2], Files[3], Files[0], Files[1], Files[2]}));
  EXPECT_EQ(Errors[1], QStringLiteral("File format not supported"));
  // The next file clears the error.
  EXPECT_EQ(Errors[2], QString());

  // Space pauses: nothing changes for several intervals, and the next file is decoded and waiting.
  WaitFor(7); // on the fourth file, whose next is the first
  ASSERT_EQ(Seen.back(), Files[3]);
  Press(QKeySequence(Qt::Key_Space));
  EXPECT_TRUE(Form->SlideShowPaused());

  // At least 600 ms, five intervals of 120 ms, with nothing advancing.
  for (int i = 0; i < 60; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(10);
  }
  test::Settle();
  EXPECT_EQ(Form->ShownFile(), Files[3]);
  // While paused, the file after the fourth, which is the first, has already been decoded ahead.
  EXPECT_TRUE(Form->Loader()->CachedPaths().contains(Files[0]));
  // Space again: on it goes.
  Press(QKeySequence(Qt::Key_Space));
  EXPECT_FALSE(Form->SlideShowPaused());
  WaitFor(8);
  EXPECT_EQ(Seen.back(), Files[0]);

  // Esc ends it and full screen; the pictures stay.
  Press(QKeySequence(Qt::Key_Escape));
  EXPECT_FALSE(Form->SlideShowRunning());
  EXPECT_FALSE(Form->FullScreen());
  EXPECT_NE(Form->imgFrame->viewport()->cursor().shape(), Qt::BlankCursor);
  const QString Last = Form->ShownFile();
  // At least 400 ms, more than three intervals, to show the timer has stopped.
  for (int i = 0; i < 40; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(10);
  }
  EXPECT_EQ(Form->ShownFile(), Last);
}

// The interval is stored in seconds and read when a form is built, so 8 gives 8000 ms.
TEST_F(ActionsTest, SlideShowIntervalComesFromTheSettings) {
  EXPECT_EQ(Form->SlideIntervalMs(), 4000);
  QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pictoria"),
            QStringLiteral("pictoria"))
      .setValue(QStringLiteral("SlideShow/IntervalSeconds"), 8);
  Form = std::make_unique<TMainForm>(nullptr, 1033);
  EXPECT_EQ(Form->SlideIntervalMs(), 8000);
  // An empty folder has no show.
  Form->StartSlideShow();
  EXPECT_FALSE(Form->SlideShowRunning());
}

TEST_F(ActionsTest, TheKeysWindowListsEveryKeyOfTheWindow) {
  QList<QKeySequence> Listed;
  // Each help entry's Keys text may hold several sequences separated by ", ", each of which must
  // parse in portable text form.
  for (const TKeyHelp& K : KeyHelp())
    for (const QString& Key : QString::fromLatin1(K.Keys).split(QStringLiteral(", "))) {
      const QKeySequence Sequence(Key, QKeySequence::PortableText);
      EXPECT_FALSE(Sequence.isEmpty()) << K.Keys;
      Listed << Sequence;
    }
  // Every shortcut of every action must appear in the help, so no key can be left out of it.
  for (QAction* A : Form->actions())
    for (const QKeySequence& Keys : A->shortcuts())
      EXPECT_TRUE(Listed.contains(Keys)) << Keys.toString().toStdString();
  // The window shows them all, in every language.
  for (int Language = 0; Language < UiLanguageCount; ++Language) {
    TKeysWindow Window(Language);
    // Each language's window gets one row per help entry, and column 1 must never be empty.
    EXPECT_EQ(Window.Table->rowCount(), int(KeyHelp().size()));
    for (int Row = 0; Row < Window.Table->rowCount(); ++Row)
      EXPECT_FALSE(Window.Table->item(Row, 1)->text().isEmpty()) << Language << Row;
  }
}

TEST(ActionTexts, EveryEntryInEveryLanguageWithItsPlaceholders) {
  for (int Entry = 0; Entry < ActionTextCount; ++Entry) {
    // Language 0 decides whether an entry takes a %1, and every other language must agree, so
    // arg() fills each translation the same way.
    const bool Placeholder = ActionText(0, Entry).contains(QStringLiteral("%1"));
    for (int Language = 0; Language < UiLanguageCount; ++Language) {
      EXPECT_FALSE(ActionText(Language, Entry).isEmpty()) << Language << " " << Entry;
      EXPECT_EQ(ActionText(Language, Entry).contains(QStringLiteral("%1")), Placeholder)
          << Language << " " << Entry;
    }
  }
  EXPECT_EQ(ActionText(1, atMoveToTrash), QStringLiteral("移到垃圾桶"));
  // Every language index below UiLanguageCount must give a non-empty text above, so this empty
  // result at index 3 can hold only when 3 is not below UiLanguageCount.
  EXPECT_EQ(ActionText(3, atMoveToTrash), QString());
}

TEST(TrashInfo, PathsAreEscapedAsInUrls) {
  // Space, percent, hash and question mark are escaped as %20, %25, %23 and %3F, while the slashes
  // stay.
  EXPECT_EQ(TrashInfoPath(QStringLiteral("/home/me/a b/100%/x#y?.png")),
            "/home/me/a%20b/100%25/x%23y%3F.png");
  // A non-ASCII letter is escaped as its UTF-8 bytes, and the unreserved marks -._~ are kept as
  // they are.
  EXPECT_EQ(TrashInfoPath(QStringLiteral("/p/Ü-._~.png")), "/p/%C3%9C-._~.png");
}

} // namespace
} // namespace pictoria

namespace pictoria {
namespace {

// A file on another file system goes to that file system's own trash, never across (which would be a
// copy). /dev/shm is such a file system where it is mounted apart from the test's folder.
TEST(TrashFile, AFileOnAnotherFileSystemStaysOnIt) {
  QTemporaryDir Home;
  const QString Shm = QStringLiteral("/dev/shm");
  // Both stat buffers start zeroed.
  struct stat A {
  }, B{};
  // Equal st_dev values mean the same file system, and the test is skipped, as it is when either
  // stat fails.
  if (::stat(QFile::encodeName(Shm).constData(), &A) != 0 ||
      ::stat(QFile::encodeName(Home.path()).constData(), &B) != 0 || A.st_dev == B.st_dev)
    GTEST_SKIP() << "no second file system";
  const bool HadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
  const QByteArray OldData = qgetenv("XDG_DATA_HOME");
  // The home trash moves to the temporary folder, so its emptiness below shows nothing crossed
  // into it.
  qputenv("XDG_DATA_HOME", QFile::encodeName(Home.path()));
  // The per-user trash at the top of /dev/shm, named .Trash- followed by the user id.
  const QString Own = Shm + QStringLiteral("/.Trash-") + QString::number(::getuid());
  // Noted so the test removes that trash only if it made it.
  const bool Existed = QFileInfo::exists(Own);
  QTemporaryDir Folder(Shm + QStringLiteral("/pictoria-trash-XXXXXX"));
  ASSERT_TRUE(Folder.isValid());
  const QString Victim = Folder.filePath(QStringLiteral("x y.bmp"));
  test::WriteFile(Victim, "data");

  TShellServicesLinux Linux;
  const std::optional<QString> InTrash = Linux.TrashFile(Victim);
  ASSERT_TRUE(InTrash.has_value());
  EXPECT_TRUE(InTrash->startsWith(Own + QStringLiteral("/files/"))) << InTrash->toStdString();
  EXPECT_FALSE(QFileInfo::exists(Victim));
  EXPECT_TRUE(QDir(Home.path() + QStringLiteral("/Trash/files")).isEmpty());
  const QString Info =
      Own + QStringLiteral("/info/") + QFileInfo(*InTrash).fileName() + QStringLiteral(".trashinfo");
  EXPECT_TRUE(QFileInfo::exists(Info));
  // Putting back must succeed and also remove the info file.
  EXPECT_EQ(Linux.PutBackFromTrash(*InTrash, Victim), pbDone);
  EXPECT_TRUE(QFileInfo::exists(Victim));
  EXPECT_FALSE(QFileInfo::exists(Info));
  if (!Existed) QDir(Own).removeRecursively();
  if (HadData)
    qputenv("XDG_DATA_HOME", OldData);
  else
    qunsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace pictoria
