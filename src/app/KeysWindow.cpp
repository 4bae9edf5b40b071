#include "app/KeysWindow.h"

#include "app/UiTexts.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace pictoria {

TKeysWindow::TKeysWindow(int Language, QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("KeysWindow"));
  // The main window's font, with its Chinese face.
  setAttribute(Qt::WA_WindowPropagation);
  setWindowTitle(UiText(Language, utKeysTitle));
  auto* Layout = new QVBoxLayout(this);
  FList = new QTreeWidget(this);
  FList->setColumnCount(2);
  FList->setHeaderHidden(true);
  FList->setRootIsDecorated(false);
  FList->setSelectionMode(QAbstractItemView::NoSelection);
  FList->setFocusPolicy(Qt::NoFocus);
  for (const TKeyHelpLine& Line : KeyHelp(Language))
    FList->addTopLevelItem(new QTreeWidgetItem(QStringList{Line.Keys, Line.Text}));
  FList->resizeColumnToContents(0);
  FList->resizeColumnToContents(1);
  Layout->addWidget(FList);
  auto* Close = new QPushButton(QStringLiteral("&OK"), this);
  Close->setDefault(true);
  connect(Close, &QPushButton::clicked, this, &QDialog::accept);
  Layout->addWidget(Close, 0, Qt::AlignRight);
  resize(FList->columnWidth(0) + FList->columnWidth(1) + 60, 320);
}

TKeysWindow* ShowKeysWindow(QWidget* Parent, int Language) {
  auto* Open = Parent->findChild<TKeysWindow*>(QStringLiteral("KeysWindow"), Qt::FindDirectChildrenOnly);
  if (!Open) {
    Open = new TKeysWindow(Language, Parent);
    Open->setAttribute(Qt::WA_DeleteOnClose);
  }
  Open->show();
  Open->raise();
  Open->activateWindow();
  return Open;
}

} // namespace pictoria
