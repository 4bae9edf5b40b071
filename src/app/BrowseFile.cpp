/*
 * Implements the file browser widget: a folder tree of the desktop, the computer's volumes, the
 * documents folder and the network, above a list of the picture files in the focused folder, which
 * can also be shown as a thumbnail grid. Folder nodes are created lazily when first expanded, and
 * each new node takes the next LastNodeId and an index into FImgFolders. A folder focused in the
 * tree is listed either at once or on a worker thread. A generation counter and a shared mailbox
 * make sure only the newest listing reaches the file model, and never after destruction. Focusing
 * a file posts a load event to the main form. The constructor must create the layout before the
 * models and menus, and the tree's nodes are built on the first show or the first opened path.
 */
#include "app/BrowseFile.h"

#include "app/Artwork.h"
#include "app/FolderListing.h"
#include "app/ThumbnailView.h"
#include "app/UiTexts.h"
#include "formats/Registration.h"
#include "platform/Picture.h"
#include "platform/ScopeExit.h"

#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace pictoria {

namespace {

// Starting width of the folder column; the whole-text delegate can only make it wider.
constexpr int FolderColumnWidth = 195;

// ASCII letters match regardless of case; everything else must be equal.
bool SameCharNoCase(QChar A, QChar B) {
  // Only A to Z are folded, so 'É' and 'é' count as different while 'Q' and 'q' match.
  auto Lower = [](char16_t U) { return (U >= 'A' && U <= 'Z') ? char16_t(U - 'A' + 'a') : U; };
  return Lower(A.unicode()) == Lower(B.unicode());
}

// The viewer's settings file.
std::unique_ptr<QSettings> BrowserSettings() {
  // Each call opens a fresh INI-format settings object in the user scope. It writes its changes
  // when destroyed, which is why callers keep it in a short block.
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pictoria"),
                                     QStringLiteral("pictoria"));
}

QString WithSeparator(const QString& Path) {
  // "/a" becomes "/a/", while "/" stays "/". Prefix tests can then match whole path parts only.
  return Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
}

// Shows the application-starting cursor for its lifetime.
class TBusyCursor {
public:
  // Qt stacks override cursors, so each constructor pushes one and the destructor pops exactly
  // that one, even when the scope is left early.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Draws captions whole; a folder caption wider than its column makes the column grow.
class TWholeTextDelegate : public QStyledItemDelegate {
public:
  // OnTooNarrow receives the missing width in pixels. Passing nullptr turns growth off, as the
  // file list does.
  TWholeTextDelegate(QObject* Parent, std::function<void(int)> OnTooNarrow)
      : QStyledItemDelegate(Parent), FOnTooNarrow(std::move(OnTooNarrow)) {}

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem Opt = Option;
    initStyleOption(&Opt, Index);
    // Text is never elided, so a caption wider than its cell is drawn past it instead of getting
    // an ellipsis.
    Opt.textElideMode = Qt::ElideNone;
    if (FOnTooNarrow) {
      const QWidget* View = Option.widget;
      QStyle* Style = View ? View->style() : QApplication::style();
      const QRect TextRect = Style->subElementRect(QStyle::SE_ItemViewItemText, &Opt, View);
      // The text width plus 4 pixels on each side. Text 120 wide in a 110-pixel text rectangle
      // reports 18 missing.
      const int Needed = Opt.fontMetrics.horizontalAdvance(Opt.text) + 2 * 4;
      if (Needed > TextRect.width()) FOnTooNarrow(Needed - TextRect.width());
    }
    QStyle* Style = Option.widget ? Option.widget->style() : QApplication::style();
    Style->drawControl(QStyle::CE_ItemViewItem, &Opt, Painter, Option.widget);
  }

private:
  std::function<void(int)> FOnTooNarrow;
};

// The folder tree: the desktop node stays expanded, and "*" expands one level at a time.
class TFolderTree : public QTreeView {
public:
  using QTreeView::QTreeView;
  // Asked before a keyboard collapse; returning false keeps the node open.
  std::function<bool(const QModelIndex&)> OnCollapsing;

  // Expands the collapsed nodes of the first level below Top (Top itself first) that has any. The
  // tree's own expand-all would load every folder below, without end where links lead back up.
  void ExpandNextLevel(const QModelIndex& Top) {
    // Walks breadth-first, one tree level per pass. Suppose Top is expanded with children A
    // (collapsed) and B (expanded, with collapsed child C). The first pass finds Top open and
    // moves on to {A, B}. The second pass expands only A and returns, so C waits for the next
    // press.
    std::vector<QModelIndex> Level{Top};
    while (!Level.empty()) {
      std::vector<QModelIndex> Collapsed, Next;
      for (const QModelIndex& I : Level) {
        // Nodes without children are skipped, so leaves never count as collapsed.
        if (!model()->hasChildren(I)) continue;
        if (!isExpanded(I))
          Collapsed.push_back(I);
        else
          for (int Row = 0; Row < model()->rowCount(I); ++Row)
            Next.push_back(model()->index(Row, 0, I));
      }
      if (!Collapsed.empty()) {
        for (const QModelIndex& I : Collapsed)
          expand(I);
        return;
      }
      Level = std::move(Next);
    }
  }

protected:
  void keyPressEvent(QKeyEvent* Event) override {
    if (Event->key() == Qt::Key_Asterisk) {
      // With no current node, the key is still swallowed and does nothing.
      if (currentIndex().isValid()) ExpandNextLevel(currentIndex());
      Event->accept();
      return;
    }
    // Left and Minus on an expanded node are refused only when OnCollapsing says no. This keeps
    // the desktop open when the keyboard is used; mouse collapses are undone in SetUpFolderTree.
    if ((Event->key() == Qt::Key_Left || Event->key() == Qt::Key_Minus) && OnCollapsing &&
        isExpanded(currentIndex()) && !OnCollapsing(currentIndex())) {
      Event->accept();
      return;
    }
    QTreeView::keyPressEvent(Event);
  }
};

} // namespace

// Plain left-to-right search with ASCII-only case folding. It returns the first match's start, or
// -1. An empty Needle gives 0, and a Needle longer than Haystack gives -1.
qsizetype FindTextNoCase(const QString& Haystack, const QString& Needle) {
  const qsizetype N = Needle.size();
  for (qsizetype i = 0; i + N <= Haystack.size(); ++i) {
    qsizetype j = 0;
    while (j < N && SameCharNoCase(Haystack[i + j], Needle[j]))
      ++j;
    if (j == N) return i;
  }
  return -1;
}

// Shared between the widget and its listing workers. Receiver is only read or cleared under Lock,
// so a worker either posts its result before the widget clears it or sees null and posts nothing.
struct TfrmBrwFile::TListingMailbox {
  std::mutex Lock;
  TfrmBrwFile* Receiver = nullptr;
};

// The mailbox is created before the body runs, so Receiver is set before any listing can start.
TfrmBrwFile::TfrmBrwFile(QWidget* Parent) : QWidget(Parent), FMailbox(std::make_shared<TListingMailbox>()) {
  FMailbox->Receiver = this;
  // Order matters here. The layout creates vstFolder and vstFiles, which the later setup steps
  // configure. The image lists must exist before any node asks for an image.
  CreateLayout();
  ListImageExtensions();
  BuildImageLists();
  SetUpFolderTree();
  SetUpFileList();
}

// The folder tree above the file list, split by a bar the user can drag.
void TfrmBrwFile::CreateLayout() {
  // Every child view inherits this 11-pixel font.
  QFont Font(QStringLiteral("Arial"));
  Font.setPixelSize(11);
  setFont(Font);

  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setHandleWidth(2);
  Splitter1->setChildrenCollapsible(false);
  Layout->addWidget(Splitter1);

  auto* FolderTree = new TFolderTree(Splitter1);
  FolderTree->OnCollapsing = [this](const QModelIndex& I) {
    return vstFolderCollapsing(FFolderModel->NodeOf(I));
  };
  vstFolder = FolderTree;
  FileViews = new QStackedWidget(Splitter1);
  vstFiles = new QTreeView(FileViews);
  FileViews->addWidget(vstFiles);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // The tree starts at 205 pixels and the files at 195. The stretch factors give any extra height
  // to the file views only.
  Splitter1->setSizes({205, 195});
}

// The extensions the file list shows.
void TfrmBrwFile::ListImageExtensions() {
  // These three extensions use picture image 0 without asking the shell, and FileIconIndex adds
  // more entries as it meets new extensions.
  ExtensionIcons = {{QStringLiteral(".ico"), 0}, {QStringLiteral(".bmp"), 0}, {QStringLiteral(".cur"), 0}};
  // Every extension the picture loads, and those the format list shows without a reader; each
  // enclosed in slashes.
  FImageExtensions = QStringLiteral("/");
  auto Add = [this](const std::string& Extension) {
    // "JPG" becomes ".jpg/". The duplicate test searches for "/.jpg/", so ".jp" never matches
    // inside ".jpg", and a format listed twice is added once. For example, "/" grows to
    // "/.bmp/.jpg/".
    const QString Entry = QLatin1Char('.') + QString::fromStdString(Extension).toLower() + QLatin1Char('/');
    if (FindTextNoCase(FImageExtensions, QLatin1Char('/') + Entry) < 0) FImageExtensions += Entry;
  };
  for (const TFileFormat& F : TPicture::FileFormats())
    Add(F.Extension);
  for (const char* Extension : ListedOnlyExtensions())
    Add(Extension);
  FExtensionSet = ExtensionSet(FImageExtensions);
}

void TfrmBrwFile::BuildImageLists() {
  // The 23 drawn folder images come first, so fixed indices such as 6, 7 and 22 stay valid. Drive
  // and folder icons from the shell are appended after them.
  FillFolderImages(FImgFolders);
  // Index 0 of the file images is the generic picture, used as the fallback for every unknown
  // extension.
  FImgFiles.Add(PictureFileImage());
  MakeImageList32(FImgFolders);
  MakeImageList32(FImgFiles);
}

void TfrmBrwFile::SetUpFolderTree() {
  FFolderModel = new TFolderModel(this);
  // The model asks before listing a node's children, and the tree's expanded signal also calls
  // this. vstFolderExpanding ignores nodes already loaded, so running twice is harmless.
  FFolderModel->OnExpanding = [this](TFolderNode* Node) { vstFolderExpanding(Node); };
  FFolderModel->OnGetImage = [this](const TFolderNode& Node) { return vstFolderGetImage(Node); };
  vstFolder->setModel(FFolderModel);
  vstFolder->setHeaderHidden(true);
  vstFolder->setRootIsDecorated(false); // the desktop has no expand button
  vstFolder->setUniformRowHeights(true);
  vstFolder->setIconSize(QSize(16, 16));
  vstFolder->setIndentation(16);
  vstFolder->setTextElideMode(Qt::ElideNone);
  // Both scroll bars stay visible, so a column that grows for a long caption never changes the
  // viewport size mid-paint.
  vstFolder->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  vstFolder->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  vstFolder->header()->setStretchLastSection(false);
  vstFolder->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  vstFolder->setColumnWidth(0, FolderColumnWidth);
  vstFolder->setItemDelegate(
      new TWholeTextDelegate(vstFolder, [this](int Missing) { vstFolderShortenString(Missing); }));
  // Children are discovered when a node is first expanded.
  connect(vstFolder, &QTreeView::expanded, this,
          [this](const QModelIndex& I) { vstFolderExpanding(FFolderModel->NodeOf(I)); });
  // The desktop cannot be collapsed with the mouse either: the collapse happens, and then it is
  // reopened straight away.
  connect(vstFolder, &QTreeView::collapsed, this, [this](const QModelIndex& I) {
    if (!vstFolderCollapsing(FFolderModel->NodeOf(I))) vstFolder->expand(I);
  });
  connect(vstFolder->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current, const QModelIndex& Previous) {
            // Equal indices are skipped so re-setting the same node does not list its files again.
            if (Current.isValid() && Current != Previous)
              vstFolderFocusChanged(FFolderModel->NodeOf(Current));
          });
}

void TfrmBrwFile::SetUpFileList() {
  FFileModel = new TFileModel(this);
  // The model passes each row's data by reference, so the icon index found for a file is stored in
  // that row.
  FFileModel->OnGetImage = [this](TFileNodeData& Node) { return vstFilesGetImage(Node); };
  vstFiles->setModel(FFileModel);
  vstFiles->setRootIsDecorated(false);
  vstFiles->setItemsExpandable(false);
  vstFiles->setUniformRowHeights(true);
  vstFiles->setIconSize(QSize(16, 16));
  vstFiles->setTextElideMode(Qt::ElideNone);
  // No callback is given, so file names are drawn whole but never widen a column.
  vstFiles->setItemDelegate(new TWholeTextDelegate(vstFiles, nullptr));
  vstFiles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  vstFiles->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  vstFiles->header()->setFixedHeight(20);
  vstFiles->header()->setStretchLastSection(true);
  vstFiles->header()->setSectionsClickable(true);
  vstFiles->header()->setSortIndicatorShown(true);
  vstFiles->header()->setSortIndicator(0, Qt::AscendingOrder);
  connect(vstFiles->header(), &QHeaderView::sectionClicked, this, [this](int) { vstFilesHeaderClick(); });
  connect(vstFiles->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& Current, const QModelIndex&) {
            if (Current.isValid()) vstFilesFocusChanged(FFileModel->NodeOf(Current));
          });
  // The viewport filter records where the mouse was pressed, which vstFilesDblClick uses later.
  vstFiles->viewport()->installEventFilter(this);
  // The header's menu chooses the order; a click reverses it.
  vstFiles->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(vstFiles->header(), &QHeaderView::customContextMenuRequested, this,
          [this](const QPoint& At) { FViewMenu->popup(vstFiles->header()->mapToGlobal(At)); });
  {
    const std::unique_ptr<QSettings> Settings = BrowserSettings();
    // The three view choices are read once here. Missing values default to ascending order and the
    // plain list.
    FSortKey = SortKeyFromName(Settings->value(QStringLiteral("View/SortKey")).toString());
    FSortDescending = Settings->value(QStringLiteral("View/SortDescending"), false).toBool();
    FThumbnailMode = Settings->value(QStringLiteral("View/Thumbnails"), false).toBool();
  }
  FFileModel->SetSortKey(FSortKey);
  CreateViewMenu();
  if (FThumbnailMode) {
    // The flag is cleared first so the call below sees a change and builds the grid. Remember is
    // false because the value has just been read from the settings.
    FThumbnailMode = false;
    SetThumbnailMode(true, false);
  }
  // F5 anywhere in the window reads the focused folder again.
  auto* Refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // The shortcut works while any widget in the window has focus, not only the browser.
  Refresh->setContext(Qt::WindowShortcut);
  connect(Refresh, &QShortcut::activated, this, [this] { RefreshFocusedFolder(); });
}

TfrmBrwFile::~TfrmBrwFile() {
  {
    // A listing still on a worker posts nothing after this.
    const std::lock_guard<std::mutex> Hold(FMailbox->Lock);
    // After this, a worker that finishes finds Receiver null and posts nothing. A call queued
    // earlier is dropped by Qt along with this object.
    FMailbox->Receiver = nullptr;
  }
  // The views outlive this object's fields while the widget base destroys them.
  FFolderModel->OnExpanding = nullptr;
  FFolderModel->OnGetImage = nullptr;
  FFileModel->OnGetImage = nullptr;
  // Disconnected so that signals emitted while the child views are torn down do not reach this
  // partly destroyed object.
  vstFolder->disconnect(this);
  vstFolder->selectionModel()->disconnect(this);
  vstFiles->selectionModel()->disconnect(this);
  vstFiles->viewport()->removeEventFilter(this);
}

void TfrmBrwFile::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // Every show calls FormShow, but FormShow builds the tree only once.
  FormShow();
}

void TfrmBrwFile::FormShow() {
  // OpenPathListing also calls this, so a path opened before the widget is shown still finds the
  // tree built.
  if (FShown) return;
  FShown = true;
  BuildSystemIcons();
  BuildRootNodes();
}

bool TfrmBrwFile::eventFilter(QObject* Watched, QEvent* Event) {
  // Both press and double-click store the position, and the event then goes on to the view
  // unchanged.
  if (Watched == vstFiles->viewport()) {
    if (Event->type() == QEvent::MouseButtonPress || Event->type() == QEvent::MouseButtonDblClick) {
      const QPoint P = static_cast<QMouseEvent*>(Event)->position().toPoint();
      LastMouseX = P.x();
      LastMouseY = P.y();
    }
    if (Event->type() == QEvent::MouseButtonDblClick) vstFilesDblClick();
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfrmBrwFile::BuildSystemIcons() {
  // The shell tells the icons by name, so no probe files are needed here.
  FolderIconIndex = Shell().SmallIconIndex(QStringLiteral("xxtmpxx"), true);
  // UnknownFileIconIndex is the shell's answer for an unrecognised file. FileIconIndex treats that
  // answer as "use the generic picture".
  UnknownFileIconIndex = Shell().SmallIconIndex(QStringLiteral("xxx2004.$$x"), false);
}

TFolderNode* TfrmBrwFile::AddFolderNode(TFolderNode* Parent, TFolderNodeData Data, bool HasChildren) {
  return FFolderModel->AddChild(Parent, std::move(Data), HasChildren);
}

void TfrmBrwFile::BuildRootNodes() {
  TShellServices& S = Shell();
  TFolderNodeData Desktop;
  // The desktop alone has NodeId 0, which vstFolderCollapsing uses to refuse collapsing it.
  // Marking it loaded stops vstFolderExpanding from reading it again.
  Desktop.NodeId = 0;
  Desktop.ParentId = 0;
  Desktop.Kind = fkDesktop;
  Desktop.Caption = S.DesktopDisplayName();
  Desktop.Path = S.DesktopDirectory();
  Desktop.ImageIndex = 4;
  Desktop.OpenImageIndex = 4;
  Desktop.ChildrenLoaded = true;
  FRootNode = AddFolderNode(FFolderModel->Root(), Desktop, false);
  // Ids are handed out by pre-increment, so the computer node gets 1 and the drives follow it.
  LastNodeId = 0;

  AddMyComputer(FRootNode);

  TFolderNodeData Documents;
  Documents.NodeId = ++LastNodeId;
  Documents.Kind = fkMyDocuments;
  Documents.Caption = S.DocumentsDisplayName();
  Documents.Path = S.DocumentsDirectory();
  Documents.ImageIndex = Documents.OpenImageIndex = 20;
  AddFolderNode(FRootNode, Documents, true);

  TFolderNodeData Network;
  Network.NodeId = ++LastNodeId;
  Network.Kind = fkNetwork;
  Network.Caption = S.NetworkDisplayName();
  Network.ImageIndex = Network.OpenImageIndex = 19;
  AddFolderNode(FRootNode, Network, true);

  // The desktop's own folders come after the computer, documents and network nodes.
  AddSubfolders(Desktop.Path, FRootNode);
  // Expanded last, once all children exist. The tree has no root decoration, so this is the only
  // way it opens.
  vstFolder->expand(FFolderModel->IndexOf(FRootNode));
}

void TfrmBrwFile::AddMyComputer(TFolderNode* Parent) {
  TShellServices& S = Shell();
  TFolderNodeData Computer;
  Computer.NodeId = ++LastNodeId;
  Computer.Kind = fkMyComputer;
  Computer.Caption = S.ComputerDisplayName();
  Computer.ImageIndex = Computer.OpenImageIndex = 5;
  // The drives are added below at once, so the computer node never needs a load on expansion.
  Computer.ChildrenLoaded = true;
  TFolderNode* ComputerNode = AddFolderNode(Parent, Computer, false);
  for (const TVolume& V : S.Volumes()) {
    TFolderNodeData Drive;
    Drive.NodeId = ++LastNodeId;
    Drive.ParentId = ComputerNode->Data.NodeId;
    Drive.Kind = fkDrive;
    Drive.Caption = V.DisplayName;
    Drive.Path = V.Path;
    switch (V.DriveType) {
    case dtFixed:
      Drive.ImageIndex = 11;
      break;
    case dtRemote:
      Drive.ImageIndex = 12;
      break;
    case dtCDROM:
      Drive.ImageIndex = 14;
      break;
    case dtRAMDisk:
      Drive.ImageIndex = 15;
      break;
    // Removable, floppy and other drive types use the shell's icon for the volume, appended to
    // FImgFolders. Image 8 is the fallback when the shell has none.
    default: {
      QIcon Icon = S.SmallIcon(S.SmallIconIndex(V.Path, true));
      Drive.ImageIndex = Icon.isNull() ? 8 : FImgFolders.AddIcon(Icon);
      break;
    }
    }
    Drive.OpenImageIndex = Drive.ImageIndex;
    // Each drive is created with HasChildren true, and its folders are read only when it is first
    // expanded.
    AddFolderNode(ComputerNode, Drive, true);
  }
}

void TfrmBrwFile::AddSubfolders(const QString& FolderPath, TFolderNode* Node) {
  // The busy cursor lasts for the whole listing, including the shell calls made per folder.
  TBusyCursor Busy;
  TShellServices& S = Shell();
  QDir::Filters Filter = QDir::Dirs | QDir::NoDotAndDotDot;
  if (Node->Data.Kind == fkMyDocuments) Filter |= QDir::System;
  // Image 22 marks only the I.E. cache node itself, so hidden and system folders are shown
  // directly inside it but not deeper down.
  if (Node->Data.ImageIndex == 22) Filter |= QDir::System | QDir::Hidden;
  TImageList Collected;
  // Nodes without a path, such as the network containers, get no folder children here.
  if (!FolderPath.isEmpty()) {
    // Folders in name order, as the list of files.
    const QFileInfoList Entries = QDir(FolderPath).entryInfoList(Filter, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& Entry : Entries) {
      // Only directories become nodes.
      if (!Entry.isDir()) continue;
      TFolderNodeData Child;
      Child.NodeId = ++LastNodeId;
      Child.ParentId = Node->Data.NodeId;
      Child.Kind = fkFolder;
      Child.Caption = Entry.fileName();
      Child.Path = WithSeparator(FolderPath) + Entry.fileName();
      const int IconIndex = S.SmallIconIndex(Child.Path, true);
      Child.IsShared = S.IsShared(Child.Path);
      // Folders with the shell's ordinary folder icon share drawn images 6 and 7 (closed and
      // open). Any other icon gets a slot of its own.
      if (IconIndex == FolderIconIndex) {
        Child.ImageIndex = 6;
        Child.OpenImageIndex = 7;
      } else {
        // The index is taken before the icon is added: the current size of FImgFolders plus the
        // icons collected so far. That is the slot the icon takes if Collected is appended after
        // the existing images. With 23 images, the first special icon gets 23 and the next gets
        // 24.
        Child.ImageIndex = Child.OpenImageIndex = FImgFolders.Count() + Collected.Count();
        Collected.AddIcon(S.SmallIcon(IconIndex));
      }
      AddFolderNode(Node, Child, S.HasSubfolders(Child.Path));
    }
  }
  // The cache folder node is appended after the real subfolders and is only added when the folder
  // exists.
  if (Node->Data.Kind == fkMyDocuments) {
    const QString Cache = GetIECacheFolder();
    if (!Cache.isEmpty() && QFileInfo(Cache).isDir()) {
      TFolderNodeData Child;
      Child.NodeId = ++LastNodeId;
      Child.ParentId = Node->Data.NodeId;
      Child.Kind = fkFolder;
      Child.Caption = QStringLiteral("I.E. cache folder");
      Child.Path = Cache;
      Child.ImageIndex = Child.OpenImageIndex = 22;
      AddFolderNode(Node, Child, S.HasSubfolders(Cache));
    }
  }
  MakeImageList32(Collected);
  // Icons are gathered first and appended together once the loop ends.
  FImgFolders.AddImages(Collected);
}

void TfrmBrwFile::LoadNetwork(TFolderNode* Node) {
  EnumNetwork(nullptr, Node);
  // The flag is set after enumeration, so a second expansion does not enumerate again.
  Node->Data.ChildrenLoaded = true;
}

void TfrmBrwFile::EnumNetwork(const TNetResource* Container, TFolderNode* Parent) {
  std::vector<TNetResource> Entries;
  Shell().EnumNetwork(Container, Entries);
  TFolderNode* LastAdded = nullptr;
  for (const TNetResource& Entry : Entries) {
    // Only domains, servers and disk shares become nodes. Other entries are skipped but can still
    // be descended into below.
    if (Entry.DisplayType == ndDomain || Entry.DisplayType == ndServer || Entry.IsDisk) {
      TFolderNodeData Child;
      Child.NodeId = ++LastNodeId;
      Child.ParentId = Parent->Data.NodeId;
      Child.Caption = Entry.RemoteName;
      Child.ChildrenLoaded = true;
      bool HasChildren = false;
      if (Entry.IsDisk) {
        // The parent's caption and one separator are cut from the front. Parent "\\srv" (4
        // characters) and remote name "\\srv\pics" give "pics".
        Child.Caption = Entry.RemoteName.mid(Parent->Data.Caption.size() + 1);
        Child.Path = Entry.Path.isEmpty() ? Entry.RemoteName : Entry.Path;
        Child.Kind = fkFolder;
        Child.ImageIndex = Child.OpenImageIndex = 21;
        // Shares are ordinary folders whose subfolders are read on expansion. Domains and servers
        // are complete as soon as enumeration ends.
        Child.ChildrenLoaded = false;
        HasChildren = true;
      } else {
        Child.Kind = fkNetContainer;
        // Domains use image 18 and servers use the computer image 5.
        Child.ImageIndex = Child.OpenImageIndex = Entry.DisplayType == ndDomain ? 18 : 5;
      }
      LastAdded = AddFolderNode(Parent, Child, HasChildren);
      LastAdded->Net = Entry;
    }
    // LastAdded keeps the node added for an earlier entry. A container entry that was not itself
    // added therefore nests its contents under that node, or under Parent if nothing has been
    // added yet.
    if (Entry.IsContainer) EnumNetwork(&Entry, LastAdded ? LastAdded : Parent);
  }
  // Children are ordered by kind first, then by caption ignoring case.
  FFolderModel->SortChildren(
      Parent, [this](const TFolderNode& A, const TFolderNode& B) { return vstFolderCompareNodes(A, B); });
}

void TfrmBrwFile::vstFolderExpanding(TFolderNode* Node) {
  // Null or already-loaded nodes return at once, so repeated expanded signals cost nothing.
  if (!Node || Node->Data.ChildrenLoaded) return;
  switch (Node->Data.Kind) {
  case fkMyDocuments:
  case fkDrive:
  case fkFolder:
    AddSubfolders(Node->Data.Path, Node);
    Node->Data.ChildrenLoaded = true;
    break;
  case fkNetwork:
    LoadNetwork(Node);
    break;
  default:
    break;
  }
  // When the load found nothing, the node is reported changed, so the view redraws it without
  // children.
  if (Node->Children.empty()) FFolderModel->NodeChanged(Node);
}

bool TfrmBrwFile::vstFolderCollapsing(TFolderNode* Node) const {
  // Returns false only for the desktop (NodeId 0). A null node may collapse.
  return !(Node && Node->Data.NodeId == 0);
}

int TfrmBrwFile::vstFolderCompareNodes(const TFolderNode& A, const TFolderNode& B) const {
  // Returns -1, 0 or 1 like a comparator. Kind takes precedence over caption.
  if (A.Data.Kind != B.Data.Kind) return A.Data.Kind < B.Data.Kind ? -1 : 1;
  return A.Data.Caption.compare(B.Data.Caption, Qt::CaseInsensitive);
}

QVariant TfrmBrwFile::vstFolderGetImage(const TFolderNode& Node) const {
  int Index = Node.Data.ImageIndex;
  // Only plain folders switch to their open image while expanded. Drives and special nodes keep
  // one image.
  if (Node.Data.Kind == fkFolder && vstFolder->isExpanded(FFolderModel->IndexOf(&Node)))
    Index = Node.Data.OpenImageIndex;
  if (!FImgFolders.Valid(Index)) return QVariant();
  // An index outside the list gives no image rather than failing.
  if (!Node.Data.IsShared) return FImgFolders.Image(Index);
  QPixmap Composed = FImgFolders.Image(Index);
  QPainter P(&Composed);
  // Image 0, the shared hand, is painted over a copy of the folder image. The stored image stays
  // unchanged.
  P.drawPixmap(0, 0, FImgFolders.Image(0));
  return Composed;
}

void TfrmBrwFile::vstFolderShortenString(int MissingWidth) {
  if (MissingWidth <= 0) return;
  // One paint finds every caption that is too wide: the column grows once, to the widest of them.
  const int Wanted = vstFolder->columnWidth(0) + MissingWidth;
  FWantedFolderWidth = FGrowPending ? std::max(FWantedFolderWidth, Wanted) : Wanted;
  if (FGrowPending) return;
  FGrowPending = true;
  // Grown after the paint that found the captions too wide.
  QMetaObject::invokeMethod(
      this,
      [this] {
        FGrowPending = false;
        // The check skips the resize if the column was already widened past the target in the
        // meantime.
        if (FWantedFolderWidth > vstFolder->columnWidth(0)) vstFolder->setColumnWidth(0, FWantedFolderWidth);
      },
      Qt::QueuedConnection);
}

void TfrmBrwFile::vstFolderFocusChanged(TFolderNode* Node) {
  ListFolderFiles(Node);
}

void TfrmBrwFile::RefreshFocusedFolder() {
  TFolderNode* Node = FFolderModel->NodeOf(vstFolder->currentIndex());
  // The invisible model root is not a folder and is skipped.
  if (!Node || Node == FFolderModel->Root()) return;
  const TFolderKind Kind = Node->Data.Kind;
  if (Kind == fkDesktop || Kind == fkMyDocuments || Kind == fkDrive || Kind == fkFolder) {
    // Unloaded nodes are not read here. Only whether they now have subfolders is refreshed, so
    // their expand mark stays right.
    if (Node->Data.ChildrenLoaded) {
      // The computer, documents and network nodes under the desktop stay; the folders are read again.
      FFolderModel->RemoveChildren(Node,
                                   [](const TFolderNode& Child) { return Child.Data.Kind == fkFolder; });
      AddSubfolders(Node->Data.Path, Node);
    } else
      Node->HasChildren = Shell().HasSubfolders(Node->Data.Path);
    FFolderModel->NodeChanged(Node);
  }
  ListFolderFiles(Node);
}

void TfrmBrwFile::ListFolderFiles(TFolderNode* Node) {
  // Other nodes, such as the computer, network nodes and domains, get an empty list.
  const bool Listable = Node && (Node->Data.Kind == fkDesktop || Node->Data.Kind == fkMyDocuments ||
                                 Node->Data.Kind == fkDrive || Node->Data.Kind == fkFolder);
  const QString Path = Listable ? Node->Data.Path : QString();
  // An empty path is always applied at once, even in background mode, so the list clears without a
  // worker.
  if (FListInBackground && !Path.isEmpty())
    ListInBackground(Path);
  else
    ListFolderPath(Path);
}

void TfrmBrwFile::ListFolderPath(const QString& Path) {
  // A listing on its way is superseded.
  ++FListingGeneration;
  // Clearing the pending path lets the same folder be requested again in the background later.
  FPendingListing.clear();
  FFocusWhenListed.clear();
  ApplyListing(Path.isEmpty() ? std::vector<TFileNodeData>()
                              : ListImageFiles(Path, FExtensionSet, FSortKey, FSortDescending));
}

void TfrmBrwFile::ListInBackground(const QString& Path) {
  // Asking twice for the folder already being listed starts no second worker.
  if (FPendingListing == Path) return;
  FPendingListing = Path;
  const std::uint64_t Generation = ++FListingGeneration;
  std::shared_ptr<TListingMailbox> Mailbox = FMailbox;
  QThreadPool::globalInstance()->start(
      [Mailbox, Generation, Path, Extensions = FExtensionSet, Key = FSortKey, Descending = FSortDescending] {
        std::vector<TFileNodeData> Files = ListImageFiles(Path, Extensions, Key, Descending);
        const std::lock_guard<std::mutex> Hold(Mailbox->Lock);
        TfrmBrwFile* Receiver = Mailbox->Receiver;
        if (!Receiver) return;
        // The post is made while Lock is held, so the destructor cannot clear Receiver between
        // this check and the post.
        QMetaObject::invokeMethod(
            Receiver,
            [Receiver, Generation, Files = std::move(Files)]() mutable {
              Receiver->ListingArrived(Generation, std::move(Files));
            },
            Qt::QueuedConnection);
      });
}

void TfrmBrwFile::ListingArrived(std::uint64_t Generation, std::vector<TFileNodeData> Files) {
  // Any listing started later, whether in the background or directly, raised the generation, so
  // this stale result is dropped.
  if (Generation != FListingGeneration) return;
  FPendingListing.clear();
  ApplyListing(std::move(Files));
  // The pending focus is taken and cleared in one step before it is used.
  if (!FFocusWhenListed.isEmpty()) FocusListedFile(std::exchange(FFocusWhenListed, QString()));
}

void TfrmBrwFile::ApplyListing(std::vector<TFileNodeData> Files) {
  // Every listing starts in the chosen order (the files come sorted in it).
  FFilesDescending = FSortDescending;
  vstFiles->header()->setSortIndicator(0, FFilesDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  const std::size_t Count = Files.size();
  FFileModel->SetFiles(std::move(Files));
  // The title shows the file count, for example "[12]".
  FFileModel->SetTitle(QStringLiteral("[%1]").arg(Count));
}

QVariant TfrmBrwFile::vstFilesGetImage(TFileNodeData& Node) {
  // -1 means not looked up yet. The lookup happens once per row, when its image is first asked
  // for.
  if (Node.IconIndex == -1) Node.IconIndex = FileIconIndex(Node.FileName);
  if (!FImgFiles.Valid(Node.IconIndex)) return QVariant();
  return FImgFiles.Image(Node.IconIndex);
}

int TfrmBrwFile::FileIconIndex(const QString& FileName) {
  const qsizetype Dot = FileName.lastIndexOf(QLatin1Char('.'));
  // "Photo.JPG" gives ".jpg", and "a.tar.gz" gives ".gz". A name without a dot gives an empty
  // extension, which is cached like any other.
  const QString Ext = Dot >= 0 ? FileName.mid(Dot).toLower() : QString();
  for (const TImgFileExt& E : ExtensionIcons)
    if (E.Ext == Ext) return E.IconIndex;
  TShellServices& S = Shell();
  const int SystemIndex = S.SmallIconIndex(QStringLiteral("xxxxyyyyzzzz") + Ext, false);
  // A file type the shell does not know, or one without an icon, gets the generic picture 0. These
  // cases are not cached, so they are asked about again.
  if (SystemIndex == UnknownFileIconIndex) return 0;
  const QIcon Icon = S.SmallIcon(SystemIndex);
  if (Icon.isNull()) return 0;
  const int Index = FImgFiles.AddIcon(Icon);
  // Known extensions are remembered, so each one is added to FImgFiles only once.
  ExtensionIcons.push_back(TImgFileExt{Ext, Index});
  return Index;
}

void TfrmBrwFile::vstFilesHeaderClick() {
  // Only the current list is reversed. The saved direction stays, and the next folder goes back to
  // it.
  FFilesDescending = !FFilesDescending;
  const Qt::SortOrder Order = FFilesDescending ? Qt::DescendingOrder : Qt::AscendingOrder;
  vstFiles->header()->setSortIndicator(0, Order);
  FFileModel->sort(0, Order);
}

void TfrmBrwFile::SetSortOrder(TFileSortKey Key, bool Descending) {
  FSortKey = Key;
  FSortDescending = Descending;
  {
    const std::unique_ptr<QSettings> Settings = BrowserSettings();
    Settings->setValue(QStringLiteral("View/SortKey"), SortKeyName(Key));
    Settings->setValue(QStringLiteral("View/SortDescending"), Descending);
  }
  FFileModel->SetSortKey(Key);
  FFilesDescending = Descending;
  const Qt::SortOrder Order = Descending ? Qt::DescendingOrder : Qt::AscendingOrder;
  vstFiles->header()->setSortIndicator(0, Order);
  FFileModel->sort(0, Order);
  // The focused file stays in sight.
  if (vstFiles->currentIndex().isValid()) {
    vstFiles->scrollTo(vstFiles->currentIndex());
    // The grid shares the list's current index, so it is scrolled to the same file.
    if (vstThumbs) vstThumbs->scrollTo(vstFiles->currentIndex());
  }
  UpdateViewMenu();
}

void TfrmBrwFile::CreateViewMenu() {
  FViewMenu = new QMenu(this);
  FThumbnailAction = FViewMenu->addAction(QString());
  FThumbnailAction->setCheckable(true);
  FThumbnailAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  FThumbnailAction->setShortcutContext(Qt::WindowShortcut);
  addAction(FThumbnailAction);
  connect(FThumbnailAction, &QAction::triggered, this, [this](bool On) { SetThumbnailMode(On); });
  FViewMenu->addSeparator();
  FSortKeys = new QActionGroup(this);
  for (int K = 0; K < FileSortKeyCount; ++K) {
    QAction* A = FViewMenu->addAction(QString());
    A->setCheckable(true);
    // The action's position in its group equals the sort key's value, which UpdateViewMenu relies
    // on.
    A->setData(K);
    FSortKeys->addAction(A);
    connect(A, &QAction::triggered, this, [this, K] { SetSortOrder(TFileSortKey(K), FSortDescending); });
  }
  FViewMenu->addSeparator();
  FSortDirections = new QActionGroup(this);
  for (const bool Descending : {false, true}) {
    QAction* A = FViewMenu->addAction(QString());
    A->setCheckable(true);
    A->setData(Descending);
    FSortDirections->addAction(A);
    connect(A, &QAction::triggered, this, [this, Descending] { SetSortOrder(FSortKey, Descending); });
  }
  // Language 0 gives the menu its first texts, and the call also checks the entries matching the
  // current state.
  SetUiLanguage(0);
}

void TfrmBrwFile::SetUiLanguage(int Language) {
  FViewMenu->setTitle(UiText(Language, utViewMenu));
  FThumbnailAction->setText(UiText(Language, utThumbnails));
  const QList<QAction*> Keys = FSortKeys->actions();
  for (int K = 0; K < Keys.size(); ++K)
    Keys[K]->setText(UiText(Language, utSortByName + K));
  const QList<QAction*> Directions = FSortDirections->actions();
  Directions[0]->setText(UiText(Language, utSortAscending));
  Directions[1]->setText(UiText(Language, utSortDescending));
  UpdateViewMenu();
}

void TfrmBrwFile::UpdateViewMenu() {
  FThumbnailAction->setChecked(FThumbnailMode);
  // FSortKey must be below FileSortKeyCount, or at() has no action to check.
  FSortKeys->actions().at(int(FSortKey))->setChecked(true);
  FSortDirections->actions().at(FSortDescending ? 1 : 0)->setChecked(true);
}

TThumbnailView* TfrmBrwFile::EnsureThumbnailView() {
  // The grid is created on first use and kept afterwards.
  if (vstThumbs) return vstThumbs;
  // A dense screen gets the large thumbnails, drawn in the same place.
  const TThumbnailFlavor Flavor = devicePixelRatioF() > 1.0 ? tfLarge : tfNormal;
  // Large thumbnails take four times the memory: twice the budget keeps a screen and its neighbours.
  const std::size_t Budget = TThumbnailProvider::DefaultBudget * (Flavor == tfLarge ? 2 : 1);
  FThumbs = new TThumbnailProvider(Flavor, TThumbnailCache(), 2, Budget, this);
  vstThumbs = new TThumbnailView(FFileModel, FThumbs, FileViews);
  // One focus for both views: the list's selection model drives the grid too.
  QItemSelectionModel* Own = vstThumbs->selectionModel();
  // Both views use one selection model, so the current file and the focus events from
  // SetUpFileList follow the grid as well.
  vstThumbs->setSelectionModel(vstFiles->selectionModel());
  // Qt does not delete a replaced selection model, so the grid's own one is deleted here.
  delete Own;
  connect(vstThumbs, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& Index) {
    if (TFileNodeData* Node = FFileModel->NodeOf(Index)) Shell().OpenDocument(Node->FullPath);
  });
  FileViews->addWidget(vstThumbs);
  return vstThumbs;
}

void TfrmBrwFile::SetThumbnailMode(bool On, bool Remember) {
  // Saved even when the mode does not change, so the menu's choice is always the stored one.
  if (Remember) BrowserSettings()->setValue(QStringLiteral("View/Thumbnails"), On);
  if (On == FThumbnailMode) {
    UpdateViewMenu();
    return;
  }
  FThumbnailMode = On;
  // Switching back to the list reuses the grid made earlier; EnsureThumbnailView creates nothing
  // then.
  QWidget* From = On ? static_cast<QWidget*>(vstFiles) : EnsureThumbnailView();
  QWidget* To = On ? static_cast<QWidget*>(EnsureThumbnailView()) : vstFiles;
  // Focus moves to the new view only if the old one had it.
  const bool HadFocus = From->hasFocus();
  FileViews->setCurrentWidget(To);
  // Scrolled once the switch has laid the view out (the browser may grow for the grid).
  if (auto* View = qobject_cast<QAbstractItemView*>(To))
    QMetaObject::invokeMethod(
        View,
        [this, View] {
          if (vstFiles->currentIndex().isValid()) View->scrollTo(vstFiles->currentIndex());
        },
        Qt::QueuedConnection);
  if (HadFocus) To->setFocus();
  UpdateViewMenu();
  emit ThumbnailModeChanged(On);
}

void TfrmBrwFile::vstFilesFocusChanged(TFileNodeData* Node) {
  if (!Node) return;
  SelectedFile = Node->FullPath;
  // Focusing the same file again posts nothing, so the main form does not load it twice.
  if (SelectedFile == FLastPostedFile) return;
  FLastPostedFile = SelectedFile;
  // Qt takes ownership of a posted event, so the pointer is released into the queue.
  if (FMainForm) QCoreApplication::postEvent(FMainForm, std::make_unique<QEvent>(UM_LOADIMAGE).release());
}

void TfrmBrwFile::vstFilesDblClick() {
  const QPoint P(LastMouseX, LastMouseY);
  const QModelIndex Index = vstFiles->indexAt(P);
  // Double-clicks on empty space below the last row, or outside a row's rectangle, are ignored.
  if (!Index.isValid() || !vstFiles->visualRect(Index).contains(P)) return;
  if (TFileNodeData* Node = FFileModel->NodeOf(Index)) Shell().OpenDocument(Node->FullPath);
}

void TfrmBrwFile::OpenPath(const QString& Path) {
  OpenPathListing(Path, false);
}

void TfrmBrwFile::OpenPathInBackground(const QString& Path) {
  OpenPathListing(Path, true);
}

void TfrmBrwFile::OpenPathListing(const QString& Path, bool Background) {
  const QFileInfo Info(Path);
  // Target is the cleaned absolute path. Folder is Target itself for a directory, or else the
  // folder holding the file.
  const QString Target = QDir::cleanPath(Info.absoluteFilePath());
  const QString Folder = Info.isDir() ? Target : QDir::cleanPath(Info.absolutePath());
  FormShow();
  FListInBackground = Background;
  // Background mode applies only to the listings started during this call.
  const TScopeExit Restore([this] { FListInBackground = false; });

  // Walk from the volume that holds the folder down to the folder, expanding on the way.
  TFolderNode* Best = nullptr;
  for (const auto& Top : FRootNode->Children)
    if (Top->Data.Kind == fkMyComputer)
      for (const auto& Drive : Top->Children) {
        const QString Root = QDir::cleanPath(Drive->Data.Path);
        const bool Holds = Folder == Root || Folder.startsWith(WithSeparator(Root));
        // The deepest volume root that holds the folder wins. With "/" and "/mnt/data", a folder
        // "/mnt/data/pics" is reached through "/mnt/data".
        if (Holds && (!Best || Root.size() > QDir::cleanPath(Best->Data.Path).size())) Best = Drive.get();
      }
  TFolderNode* Node = Best;
  while (Node && QDir::cleanPath(Node->Data.Path) != Folder) {
    vstFolder->expand(FFolderModel->IndexOf(Node));
    // Called directly as well, so the children exist before they are searched, even if the
    // expanded signal did not load them.
    vstFolderExpanding(Node);
    TFolderNode* Next = nullptr;
    for (const auto& Child : Node->Children) {
      const QString ChildPath = QDir::cleanPath(Child->Data.Path);
      // A child is followed when it is the folder itself or one of its ancestors. The walk stops
      // at the folder, or when no child leads on, which leaves Node null.
      if (Folder == ChildPath || Folder.startsWith(ChildPath + QLatin1Char('/'))) {
        Next = Child.get();
        break;
      }
    }
    Node = Next;
  }
  if (Node) {
    const QModelIndex Index = FFolderModel->IndexOf(Node);
    vstFolder->setCurrentIndex(Index);
    vstFolder->scrollTo(Index);
    // Setting the current node normally lists its files through the focus signal. If the node was
    // already current, no signal comes, so an empty list with nothing pending is listed here.
    const bool Unlisted = FFileModel->rowCount() == 0 && FPendingListing.isEmpty();
    if (vstFolder->currentIndex() != Index || Unlisted) ListFolderFiles(Node);
  } else if (Background)
    ListInBackground(Folder); // a folder the tree does not reach (hidden, for one)
  else
    ListFolderPath(Folder);

  // For a folder path there is no file to focus.
  if (Info.isDir()) return;
  if (ListingPending())
    FFocusWhenListed = Target;
  else
    FocusListedFile(Target);
}

void TfrmBrwFile::FocusListedFile(const QString& Target) {
  for (int Row = 0; Row < FFileModel->rowCount(); ++Row)
    if (QDir::cleanPath(FFileModel->Files()[std::size_t(Row)].FullPath) == Target) {
      const QModelIndex Index = FFileModel->index(Row, 0);
      vstFiles->setCurrentIndex(Index);
      vstFiles->scrollTo(Index);
      vstFiles->setFocus();
      break;
    }
}

} // namespace pictoria
