#pragma once
// The window of keys (F1): every key of the viewer and what it does, in the language of the interface.
#include <QDialog>

class QTreeWidget;

namespace pictoria {

class TKeysWindow : public QDialog {
public:
  TKeysWindow(int Language, QWidget* Parent = nullptr);
  QTreeWidget* List() const { return FList; }

private:
  QTreeWidget* FList;
};

// Shows the window of keys beside Parent, one at a time: a second F1 brings the open one forward.
TKeysWindow* ShowKeysWindow(QWidget* Parent, int Language);

} // namespace pictoria
