/*
 * A single-column Qt item model over a tree of TFolderNode. Each parent owns its children through
 * unique_ptr, and the root is held by value and never shown. Each index carries its node as
 * internal pointer, and the invalid index stands for the root. Children are fetched lazily: a node
 * marked HasChildren but not ChildrenLoaded reports children, and fetchMore passes it to
 * OnExpanding. Additions, removals, sorts and NodeChanged wrap their edits in the model's change
 * notifications.
 */
#include "app/FolderTreeModel.h"

#include <algorithm>

namespace pictoria {

TFolderModel::TFolderModel(QObject* Parent) : QAbstractItemModel(Parent) {}

// The const_cast lets const model methods hand out the root as a mutable node.
TFolderNode* TFolderModel::NodeOf(const QModelIndex& Index) const {
  return Index.isValid() ? static_cast<TFolderNode*>(Index.internalPointer())
                         : const_cast<TFolderNode*>(&FRoot);
}

// Finds the row by a linear search of the siblings, so each call costs the sibling count. The root
// and parentless nodes give the invalid index.
QModelIndex TFolderModel::IndexOf(const TFolderNode* Node) const {
  if (!Node || Node == &FRoot || !Node->Parent) return QModelIndex();
  const auto& Siblings = Node->Parent->Children;
  for (std::size_t Row = 0; Row < Siblings.size(); ++Row)
    if (Siblings[Row].get() == Node) return createIndex(int(Row), 0, const_cast<TFolderNode*>(Node));
  return QModelIndex();
}

QModelIndex TFolderModel::index(int Row, int Column, const QModelIndex& Parent) const {
  const TFolderNode* P = NodeOf(Parent);
  if (Column != 0 || Row < 0 || std::size_t(Row) >= P->Children.size()) return QModelIndex();
  return createIndex(Row, 0, P->Children[std::size_t(Row)].get());
}

QModelIndex TFolderModel::parent(const QModelIndex& Child) const {
  if (!Child.isValid()) return QModelIndex();
  return IndexOf(NodeOf(Child)->Parent);
}

int TFolderModel::rowCount(const QModelIndex& Parent) const {
  if (Parent.column() > 0) return 0;
  return int(NodeOf(Parent)->Children.size());
}

int TFolderModel::columnCount(const QModelIndex&) const {
  return 1;
}

bool TFolderModel::hasChildren(const QModelIndex& Parent) const {
  const TFolderNode* Node = NodeOf(Parent);
  // An unloaded node marked HasChildren reports children, so the view draws an expander before
  // anything is discovered.
  return !Node->Children.empty() || (Node->HasChildren && !Node->Data.ChildrenLoaded);
}

bool TFolderModel::canFetchMore(const QModelIndex& Parent) const {
  // The root is never fetched lazily.
  if (!Parent.isValid()) return false;
  const TFolderNode* Node = NodeOf(Parent);
  return !Node->Data.ChildrenLoaded && Node->HasChildren;
}

void TFolderModel::fetchMore(const QModelIndex& Parent) {
  // canFetchMore stays true for this node until something sets its ChildrenLoaded.
  if (canFetchMore(Parent) && OnExpanding) OnExpanding(NodeOf(Parent));
}

QVariant TFolderModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid()) return QVariant();
  const TFolderNode* Node = NodeOf(Index);
  switch (Role) {
  case Qt::DisplayRole:
    return Node->Data.Caption;
  case Qt::DecorationRole:
    return OnGetImage ? OnGetImage(*Node) : QVariant();
  default:
    return QVariant();
  }
}

TFolderNode* TFolderModel::AddChild(TFolderNode* Parent, TFolderNodeData Data, bool HasChildren) {
  // Always appends as the last row, so the insert notification names exactly that one row.
  const int Row = int(Parent->Children.size());
  beginInsertRows(IndexOf(Parent), Row, Row);
  auto Node = std::make_unique<TFolderNode>();
  Node->Data = std::move(Data);
  Node->Parent = Parent;
  Node->HasChildren = HasChildren;
  TFolderNode* Result = Node.get();
  Parent->Children.push_back(std::move(Node));
  endInsertRows();
  return Result;
}

void TFolderModel::SortChildren(TFolderNode* Parent,
                                const std::function<int(const TFolderNode&, const TFolderNode&)>& Compare) {
  emit layoutAboutToBeChanged();
  // Records the node behind each persistent index before sorting, since rows move but nodes stay.
  // After the sort, each index is remapped to its node's new row.
  const QModelIndexList Before = persistentIndexList();
  std::vector<TFolderNode*> Nodes;
  for (const QModelIndex& I : Before)
    Nodes.push_back(NodeOf(I));
  std::stable_sort(Parent->Children.begin(), Parent->Children.end(),
                   [&](const auto& A, const auto& B) { return Compare(*A, *B) < 0; });
  QModelIndexList After;
  for (TFolderNode* N : Nodes)
    After.append(IndexOf(N));
  changePersistentIndexList(Before, After);
  emit layoutChanged();
}

void TFolderModel::RemoveChildren(TFolderNode* Parent, const std::function<bool(const TFolderNode&)>& Which) {
  const QModelIndex ParentIndex = IndexOf(Parent);
  // Walks from the last row down, so an erase does not shift rows still to be tested. Erasing
  // frees the node's whole subtree.
  for (int Row = int(Parent->Children.size()) - 1; Row >= 0; --Row) {
    if (!Which(*Parent->Children[std::size_t(Row)])) continue;
    beginRemoveRows(ParentIndex, Row, Row);
    Parent->Children.erase(Parent->Children.begin() + Row);
    endRemoveRows();
  }
}

void TFolderModel::NodeChanged(TFolderNode* Node) {
  const QModelIndex I = IndexOf(Node);
  // The root has no index, so a change to it emits nothing.
  if (I.isValid()) emit dataChanged(I, I);
}

} // namespace pictoria
