#pragma once
// The file browser: a folder tree rooted at the desktop over the list of image files of the focused
// folder. Focusing a file posts UM_LOADIMAGE to the main form.
#include "app/MiscWindows.h"
#include "app/ShellServices.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSplitter;

namespace pictoria {

// The load request posted to the main form; it carries nothing, the receiver reads SelectedFile.
constexpr QEvent::Type UM_LOADIMAGE = QEvent::Type(QEvent::User + 100);

enum TFolderKind : std::int32_t {
  fkDesktop = 0,
  fkMyComputer = 1,
  fkMyDocuments = 2,
  fkDrive = 3,
  fkNetwork = 10,
  fkNetContainer = 18,
  fkFolder = 100,
};

struct TFolderNodeData {
  std::int32_t NodeId = 0;
  std::int32_t ParentId = 0;
  TFolderKind Kind = fkDesktop;
  QString Caption;
  QString Path;
  std::int32_t ImageIndex = 0;
  std::int32_t OpenImageIndex = 0;
  bool ChildrenLoaded = false;
  bool IsShared = false;
};

struct TFileNodeData {
  QString FileName;
  QString FullPath;
  std::int32_t IconIndex = -1;
  std::int32_t Sequence = 0;
};

struct TImgFileExt {
  QString Ext;
  std::int32_t IconIndex = 0;
};

// The case-insensitive search of the file list: the 0-based position of the first occurrence of
// Needle in Haystack, where ASCII letters match regardless of case, or -1.
qsizetype FindTextNoCase(const QString& Haystack, const QString& Needle);

struct TFolderNode {
  TFolderNodeData Data;
  TFolderNode* Parent = nullptr;
  std::vector<std::unique_ptr<TFolderNode>> Children;
  bool HasChildren = false; // marked as having children before they are discovered
  TNetResource Net;         // the network entry a container node stands for
};

class TFolderModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TFolderModel(QObject* Parent = nullptr);

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& Parent) const override;
  void fetchMore(const QModelIndex& Parent) override;

  TFolderNode* Root() { return &FRoot; }
  TFolderNode* NodeOf(const QModelIndex& Index) const;
  QModelIndex IndexOf(const TFolderNode* Node) const;
  TFolderNode* AddChild(TFolderNode* Parent, TFolderNodeData Data, bool HasChildren = false);
  void SortChildren(TFolderNode* Parent,
                    const std::function<int(const TFolderNode&, const TFolderNode&)>& Compare);
  // Tells the views that node data (images, has-children marks) changed.
  void NodeChanged(TFolderNode* Node);

  std::function<void(TFolderNode*)> OnExpanding;
  std::function<QVariant(const TFolderNode&)> OnGetImage;

private:
  TFolderNode FRoot;
};

class TFileModel : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TFileModel(QObject* Parent = nullptr);

  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Child) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;

  void Clear();
  void SetFiles(std::vector<TFileNodeData> Files);
  TFileNodeData* NodeOf(const QModelIndex& Index);
  const std::vector<TFileNodeData>& Files() const { return FFiles; }
  void SetTitle(const QString& Title);

  std::function<QVariant(TFileNodeData&)> OnGetImage;

private:
  std::vector<TFileNodeData> FFiles;
  QString FTitle = QStringLiteral("[0]");
};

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
  TFolderModel* FolderModel() const { return FFolderModel; }
  TFileModel* FileModel() const { return FFileModel; }
  const TImageList& imgFolders() const { return FImgFolders; }
  const TImageList& imgFiles() const { return FImgFiles; }
  TFolderNode* RootNode() const { return FRootNode; }
  const QString& LastPostedFile() const { return FLastPostedFile; }
  const QString& ImageExtensions() const { return FImageExtensions; }
  bool FilesSortDescending() const { return FFilesDescending; }

  // Shows the folder of Path in the tree and the list; focuses Path when it is a listed file.
  void OpenPath(const QString& Path);
  // The file list of a folder path (ListFolderFiles without a tree node).
  void ListFolderPath(const QString& Path);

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

protected:
  void showEvent(QShowEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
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
  QString FLastPostedFile;
  std::vector<TImgFileExt> ExtensionIcons;
  int LastMouseX = 0;
  int LastMouseY = 0;
  bool FShown = false;
  bool FFilesDescending = false;
  QObject* FMainForm = nullptr;
  TImageList FImgFolders;
  TImageList FImgFiles;
  TFolderModel* FFolderModel = nullptr;
  TFileModel* FFileModel = nullptr;
};

} // namespace pictoria
