#pragma once
// The image files of a folder for the file list, read in one directory pass with a stat only for the
// names whose extension is listed, so a folder of tens of thousands of files lists in milliseconds. Free
// of widgets: it runs on a worker thread for a listing made in the background.
#include "app/FileListModel.h"
#include "app/FileSort.h"

#include <QSet>
#include <QString>

#include <vector>

namespace pictoria {

// The lower-case extensions, with their dot, of a "/.bmp/.jpg/" list.
QSet<QString> ExtensionSet(const QString& SlashedList);

// The regular, non-empty, non-hidden files of Folder whose extension is in Extensions, in the order
// of Key (ties by name). Symbolic links count as what they point to. A folder that cannot be read has none.
std::vector<TFileNodeData> ListImageFiles(const QString& Folder, const QSet<QString>& Extensions,
                                          TFileSortKey Key, bool Descending);

// Whether Folder holds a folder that the tree shows (not hidden). Reads entries until the first one.
bool HasVisibleSubfolder(const QString& Folder);

} // namespace pictoria
