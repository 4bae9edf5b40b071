/*
 * Builds the help dialog of keys. KeyHelp holds a fixed table of portable key names and action
 * ids. The TKeysWindow constructor turns that table into a two-column, read-only table in the
 * chosen language.
 */
#include "app/KeysWindow.h"

#include "app/UiTexts.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pictoria {

// A function-local static, built once on first use; its order is the window's row order.
const std::vector<TKeyHelp>& KeyHelp() {
  static const std::vector<TKeyHelp> Keys = {
      {"Ctrl+R", atRotateClockwise},
      {"Ctrl+L", atRotateCounter},
      {"Ctrl+Shift+R", atRotateHalf},
      {"Ctrl+M", atMirror},
      {"Ctrl+S", atSaveAsPng},
      {"Ctrl+C", atCopyPicture},
      {"Ctrl+Shift+C", atCopyPath},
      {"Del", atMoveToTrash},
      {"Ctrl+Z", atUndoDelete},
      {"Shift+F5", atSlideShow},
      {"Space", atPauseSlideShow},
      {"Esc", atEndSlideShow},
      {"F", atFitToWindow},
      {"F11", atFullScreen},
      {"Ctrl++, Ctrl+=", atZoomIn},
      {"Ctrl+-", atZoomOut},
      {"Ctrl+0", atNaturalSize},
      {"PgDown, Ctrl+PgDown", atNextPage},
      {"PgUp, Ctrl+PgUp", atPreviousPage},
      {"Left, Right, Up, Down, Home, End", atNextFile},
      {"F5", atRefreshFolder},
      {"Ctrl+T", atThumbnailView},
      {"F1", atKeys},
  };
  return Keys;
}

TKeysWindow::TKeysWindow(int Language, QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(ActionText(Language, atKeys));
  auto* Layout = new QVBoxLayout(this);
  const std::vector<TKeyHelp>& Keys = KeyHelp();
  Table = new QTableWidget(int(Keys.size()), 2, this);
  Table->setHorizontalHeaderLabels({ActionText(Language, atKeyColumn), ActionText(Language, atActionColumn)});
  Table->verticalHeader()->hide();
  // Neither editing nor selection is allowed: the table is only for reading.
  Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Table->setSelectionMode(QAbstractItemView::NoSelection);
  for (int Row = 0; Row < int(Keys.size()); ++Row) {
    // Key names in the words of the desktop.
    QStringList Names;
    // An entry may list several keys separated by ", ", such as "Ctrl++, Ctrl+=". Each is parsed
    // in portable form and shown in native form, so modifiers read as the platform spells them.
    for (const QString& Key : QString::fromLatin1(Keys[std::size_t(Row)].Keys).split(QStringLiteral(", ")))
      Names << QKeySequence(Key, QKeySequence::PortableText).toString(QKeySequence::NativeText);
    Table->setItem(Row, 0, new QTableWidgetItem(Names.join(QStringLiteral(", "))));
    Table->setItem(Row, 1, new QTableWidgetItem(ActionText(Language, Keys[std::size_t(Row)].Text)));
  }
  // Sizes the columns to their text before the last one stretches, so the action column takes the
  // remaining width.
  Table->resizeColumnsToContents();
  Table->horizontalHeader()->setStretchLastSection(true);
  Layout->addWidget(Table);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  Layout->addWidget(Buttons);
  resize(460, 520);
}

} // namespace pictoria
