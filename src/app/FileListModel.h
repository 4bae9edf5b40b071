#pragma once
// The model of the file list: the image files of the focused folder, one column headed by their count.
#include "app/FileSort.h"

#include <QAbstractItemModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace pictoria {

struct TFileNodeData {
  QString FileName;
  QString FullPath;
  std::int32_t IconIndex = -1;
  std::int32_t Sequence = 0;
  std::int64_t Size = 0;       // bytes
  std::int64_t ModifiedMs = 0; // modification time, ms since the epoch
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
  // Orders the files by the sort key in Order (descending is the exact reverse of ascending).
  void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;
  void SetSortKey(TFileSortKey Key) { FSortKey = Key; }
  TFileSortKey SortKey() const { return FSortKey; }

  void Clear();
  void SetFiles(std::vector<TFileNodeData> Files);
  TFileNodeData* NodeOf(const QModelIndex& Index);
  const std::vector<TFileNodeData>& Files() const { return FFiles; }
  void SetTitle(const QString& Title);

  std::function<QVariant(TFileNodeData&)> OnGetImage;

private:
  std::vector<TFileNodeData> FFiles;
  QString FTitle = QStringLiteral("[0]");
  TFileSortKey FSortKey = skName;
};

} // namespace pictoria
