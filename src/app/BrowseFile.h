#pragma once
// The file browser: a folder tree rooted at the desktop over the list of image files of the focused
// folder. Focusing a file posts UM_LOADIMAGE to the main form.
#include "app/FileListModel.h"
#include "app/FileSort.h"
#include "app/FolderTreeModel.h"
#include "app/MiscWindows.h"
#include "app/ShellServices.h"

#include <QEvent>
#include <QSet>
#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QSplitter;
class QStackedWidget;

namespace pictoria {

class TThumbnailProvider;
class TThumbnailView;

// The load request posted to the main form; it carries nothing, the receiver reads SelectedFile.
constexpr QEvent::Type UM_LOADIMAGE = QEvent::Type(QEvent::User + 100);

struct TImgFileExt {
  QString Ext;
  std::int32_t IconIndex = 0;
};

// The case-insensitive search of the file list: the 0-based position of the first occurrence of
// Needle in Haystack, where ASCII letters match regardless of case, or -1.
qsizetype FindTextNoCase(const QString& Haystack, const QString& Needle);

class TfrmBrwFile : public QWidget {
  Q_OBJECT
public:
  explicit TfrmBrwFile(QWidget* Parent = nullptr);
  ~TfrmBrwFile() override;

  // Full path of the file focused last; read by the main form.
  QString SelectedFile;
  // Where UM_LOADIMAGE goes (the application's main form).
  void SetMainForm(QObject* MainForm) { FMainForm = MainForm; }

  QTreeView* vstFolder = nullptr;
  QSplitter* Splitter1 = nullptr;
  QTreeView* vstFiles = nullptr;
  // The list and the thumbnail grid, one shown at a time; the grid is made when first shown.
  QStackedWidget* FileViews = nullptr;
  TThumbnailView* vstThumbs = nullptr;
  TFolderModel* FolderModel() const { return FFolderModel; }
  TFileModel* FileModel() const { return FFileModel; }
  const TImageList& imgFolders() const { return FImgFolders; }
  const TImageList& imgFiles() const { return FImgFiles; }
  TFolderNode* RootNode() const { return FRootNode; }
  const QString& LastPostedFile() const { return FLastPostedFile; }
  const QString& ImageExtensions() const { return FImageExtensions; }
  bool FilesSortDescending() const { return FFilesDescending; }

  // The thumbnail grid in place of the list (Ctrl+T, the tool panel's button); remembered when Remember.
  bool ThumbnailMode() const { return FThumbnailMode; }
  void SetThumbnailMode(bool On, bool Remember = true);
  // The order of the list: a key and a direction, chosen from the view menu (or the header's), and
  // remembered. A click on the header reverses the listing shown; every listing starts in the chosen order.
  TFileSortKey SortKey() const { return FSortKey; }
  bool SortDescending() const { return FSortDescending; }
  void SetSortOrder(TFileSortKey Key, bool Descending);
  // The view menu: thumbnails, the sort keys, ascending and descending.
  QMenu* ViewMenu() const { return FViewMenu; }
  QAction* ThumbnailAction() const { return FThumbnailAction; }
  // The texts of the menu in a language of the interface.
  void SetUiLanguage(int Language);

  // Shows the folder of Path in the tree and the list; focuses Path when it is a listed file.
  void OpenPath(const QString& Path);
  // The same, but the folder's files are read on a worker: the window goes on while a large folder is
  // listed, and Path is focused when the list arrives (the file given at start-up).
  void OpenPathInBackground(const QString& Path);
  // Whether a list read on a worker has yet to arrive.
  bool ListingPending() const { return !FPendingListing.isEmpty(); }
  // The file list of a folder path (ListFolderFiles without a tree node).
  void ListFolderPath(const QString& Path);
  // Reads the focused folder's subfolders again (when they were read) and its file list (F5).
  void RefreshFocusedFolder();

  // Handlers, public for the tests.
  void FormShow();
  void vstFolderExpanding(TFolderNode* Node);
  bool vstFolderCollapsing(TFolderNode* Node) const;
  int vstFolderCompareNodes(const TFolderNode& A, const TFolderNode& B) const;
  void vstFolderFocusChanged(TFolderNode* Node);
  void vstFilesFocusChanged(TFileNodeData* Node);
  void vstFilesHeaderClick();
  void vstFilesDblClick();
  int FileIconIndex(const QString& FileName);

signals:
  void ThumbnailModeChanged(bool On);

protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  // The steps of construction, in order.
  void CreateLayout();
  void ListImageExtensions();
  void BuildImageLists();
  void SetUpFolderTree();
  void SetUpFileList();
  void CreateViewMenu();
  void UpdateViewMenu();
  TThumbnailView* EnsureThumbnailView();
  void OpenPathListing(const QString& Path, bool Background);
  void ListInBackground(const QString& Path);
  void ListingArrived(std::uint64_t Generation, std::vector<TFileNodeData> Files);
  void ApplyListing(std::vector<TFileNodeData> Files);
  void FocusListedFile(const QString& Target);

  void BuildSystemIcons();
  void BuildRootNodes();
  TFolderNode* AddFolderNode(TFolderNode* Parent, TFolderNodeData Data, bool HasChildren);
  void AddMyComputer(TFolderNode* Parent);
  void AddSubfolders(const QString& FolderPath, TFolderNode* Node);
  void LoadNetwork(TFolderNode* Node);
  void EnumNetwork(const TNetResource* Container, TFolderNode* Parent);
  void ListFolderFiles(TFolderNode* Node);
  QVariant vstFolderGetImage(const TFolderNode& Node) const;
  QVariant vstFilesGetImage(TFileNodeData& Node);
  void vstFolderShortenString(int MissingWidth);

  TFolderNode* FRootNode = nullptr;
  std::int32_t LastNodeId = 0;
  int FolderIconIndex = 0;
  int UnknownFileIconIndex = 0;
  QString FImageExtensions;
  QSet<QString> FExtensionSet;
  // Listings read on a worker: the newest one counts, the mailbox is closed when the browser goes.
  struct TListingMailbox;
  std::shared_ptr<TListingMailbox> FMailbox;
  std::uint64_t FListingGeneration = 0;
  bool FListInBackground = false;
  QString FPendingListing;
  QString FFocusWhenListed;
  QString FLastPostedFile;
  std::vector<TImgFileExt> ExtensionIcons;
  int LastMouseX = 0;
  int LastMouseY = 0;
  bool FShown = false;
  bool FFilesDescending = false;
  // The width the folder column grows to after the current paint.
  int FWantedFolderWidth = 0;
  bool FGrowPending = false;
  QObject* FMainForm = nullptr;
  TImageList FImgFolders;
  TImageList FImgFiles;
  TFolderModel* FFolderModel = nullptr;
  TFileModel* FFileModel = nullptr;
  bool FThumbnailMode = false;
  TFileSortKey FSortKey = skName;
  bool FSortDescending = false;
  TThumbnailProvider* FThumbs = nullptr;
  QMenu* FViewMenu = nullptr;
  QAction* FThumbnailAction = nullptr;
  QActionGroup* FSortKeys = nullptr;
  QActionGroup* FSortDirections = nullptr;
};

} // namespace pictoria
