#pragma once
// The model of the folder tree: nodes for the desktop, the computer, drives, folders and network
// containers, whose children are discovered when a node is first expanded.
#include "app/ShellServices.h"

#include <QAbstractItemModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pictoria {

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
  // Removes (and frees) the children of Parent for which Which holds.
  void RemoveChildren(TFolderNode* Parent, const std::function<bool(const TFolderNode&)>& Which);
  // Tells the views that node data (images, has-children marks) changed.
  void NodeChanged(TFolderNode* Node);

  std::function<void(TFolderNode*)> OnExpanding;
  std::function<QVariant(const TFolderNode&)> OnGetImage;

private:
  TFolderNode FRoot;
};

} // namespace pictoria
