#pragma once
// The window of keys (F1): every key of the viewer with what it does, in the interface's language.
#include <QDialog>

#include <vector>

class QTableWidget;

namespace pictoria {

struct TKeyHelp {
  const char* Keys; // one or more key sequences in portable text, separated by ", "
  int Text;         // the TActionText entry that says what they do
};

// The keys the window lists, in its order.
const std::vector<TKeyHelp>& KeyHelp();

class TKeysWindow : public QDialog {
public:
  explicit TKeysWindow(int Language, QWidget* Parent = nullptr);
  QTableWidget* Table = nullptr;
};

} // namespace pictoria
