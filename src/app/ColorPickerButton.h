#pragma once
// A drop-down button that shows a colour and, when pressed, a grid of colours with a button for
// custom colours.
#include <QColor>
#include <QToolButton>

class QFrame;

namespace pictoria {

class TColorPickerButton : public QToolButton {
  Q_OBJECT
public:
  explicit TColorPickerButton(QWidget* Parent = nullptr);

  QColor SelectedColor() const { return FSelectedColor; }
  void SetSelectedColor(const QColor& Color);
  QString CustomText() const { return FCustomText; }
  void SetCustomText(const QString& Text) { FCustomText = Text; }
  int PopupSpacing() const { return FPopupSpacing; }
  void SetPopupSpacing(int Value) { FPopupSpacing = Value; }

  // The colours of the grid.
  static const std::vector<QColor>& GridColors();
  // Shows the drop-down (also done by a click).
  void DropDown();
  QFrame* Popup() const { return FPopup; }

signals:
  void ColorChanged(const QColor& Color);

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  void ChooseCustom();

  QColor FSelectedColor = Qt::white;
  QString FCustomText = QStringLiteral("Custom Colors");
  int FPopupSpacing = 8;
  QFrame* FPopup = nullptr;
};

} // namespace pictoria
