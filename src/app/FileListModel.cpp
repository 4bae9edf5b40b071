/*
 * A flat, single-column Qt item model over a vector of file entries that the model owns. SetFiles
 * and Clear replace all rows with a model reset. sort reorders the rows in place with FileBefore
 * and the model's sort key, keeping persistent indexes, such as the current item, on the same
 * files by their Sequence numbers. Icons are asked for lazily, through OnGetImage, when a view
 * requests the decoration role.
 */
#include "app/FileListModel.h"

#include <algorithm>

namespace pictoria {

TFileModel::TFileModel(QObject* Parent) : QAbstractItemModel(Parent) {}

QModelIndex TFileModel::index(int Row, int Column, const QModelIndex& Parent) const {
  // Only top-level rows in column 0 exist; any other request gets an invalid index.
  if (Parent.isValid() || Column != 0 || Row < 0 || std::size_t(Row) >= FFiles.size()) return QModelIndex();
  return createIndex(Row, 0);
}

QModelIndex TFileModel::parent(const QModelIndex&) const {
  return QModelIndex();
}

int TFileModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : int(FFiles.size());
}

int TFileModel::columnCount(const QModelIndex&) const {
  return 1;
}

// The pointer addresses the vector's element directly, so it is valid only until the next
// SetFiles, Clear or sort.
TFileNodeData* TFileModel::NodeOf(const QModelIndex& Index) {
  if (!Index.isValid() || std::size_t(Index.row()) >= FFiles.size()) return nullptr;
  return &FFiles[std::size_t(Index.row())];
}

QVariant TFileModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || std::size_t(Index.row()) >= FFiles.size()) return QVariant();
  // The cast lets the image callback, which takes a non-const node, run from this const method.
  auto& Node = const_cast<TFileNodeData&>(FFiles[std::size_t(Index.row())]);
  if (Role == Qt::DisplayRole) return Node.FileName;
  if (Role == Qt::DecorationRole && OnGetImage) return OnGetImage(Node);
  return QVariant();
}

QVariant TFileModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Section == 0 && Orientation == Qt::Horizontal && Role == Qt::DisplayRole) return FTitle;
  return QVariant();
}

void TFileModel::sort(int Column, Qt::SortOrder Order) {
  if (Column != 0) return;
  emit layoutAboutToBeChanged();
  // Each persistent index's file is remembered by its Sequence before the rows move, then looked
  // up again after the sort.
  const QModelIndexList Before = persistentIndexList();
  std::vector<std::int32_t> Sequences;
  for (const QModelIndex& I : Before)
    Sequences.push_back(FFiles[std::size_t(I.row())].Sequence);
  const TFileSortKey Key = FSortKey;
  std::stable_sort(FFiles.begin(), FFiles.end(),
                   [Order, Key](const TFileNodeData& A, const TFileNodeData& B) {
                     // Descending swaps the arguments; because FileBefore ends its ties on
                     // Sequence, the descending order is the exact reverse of the ascending one.
                     return Order == Qt::AscendingOrder ? FileBefore(A, B, Key) : FileBefore(B, A, Key);
                   });
  QModelIndexList After;
  for (std::int32_t S : Sequences) {
    auto It =
        std::find_if(FFiles.begin(), FFiles.end(), [S](const TFileNodeData& F) { return F.Sequence == S; });
    After.append(createIndex(int(It - FFiles.begin()), 0));
  }
  changePersistentIndexList(Before, After);
  emit layoutChanged();
}

void TFileModel::Clear() {
  beginResetModel();
  FFiles.clear();
  endResetModel();
}

void TFileModel::SetFiles(std::vector<TFileNodeData> Files) {
  beginResetModel();
  FFiles = std::move(Files);
  endResetModel();
}

void TFileModel::SetTitle(const QString& Title) {
  FTitle = Title;
  // Views re-read the header, for example a count title, only after this signal.
  emit headerDataChanged(Qt::Horizontal, 0, 0);
}

} // namespace pictoria
