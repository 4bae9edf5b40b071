/*
 * A tool button that paints the selected colour as a swatch with a small arrow and, when clicked,
 * shows a popup grid of colour cells with a button for custom colours. The popup is built on the
 * first drop-down and reused after that; later drop-downs only refresh the custom button's text,
 * resize the popup and place it. Both a grid cell and the colour dialog go through
 * SetSelectedColor, which repaints and emits ColorChanged only when the colour really changes.
 */
#include "app/ColorPickerButton.h"

#include <QColorDialog>
#include <QFrame>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace pictoria {

TColorPickerButton::TColorPickerButton(QWidget* Parent) : QToolButton(Parent) {
  setAutoRaise(true);
  setFocusPolicy(Qt::TabFocus);
  // Any click opens the drop-down; the button has no separate action of its own.
  connect(this, &QToolButton::clicked, this, &TColorPickerButton::DropDown);
}

const std::vector<QColor>& TColorPickerButton::GridColors() {
  // Built once, on the first call, and shared by every button; there are 40 entries, which fill 5
  // rows of the 8-column grid.
  static const std::vector<QColor> Colors = [] {
    std::vector<QColor> List;
    const char* const Names[] = {"#000000", "#993300", "#333300", "#003300", "#003366", "#000080", "#333399",
                                 "#333333", "#800000", "#FF6600", "#808000", "#008000", "#008080", "#0000FF",
                                 "#666699", "#808080", "#FF0000", "#FF9900", "#99CC00", "#339966", "#33CCCC",
                                 "#3366FF", "#800080", "#969696", "#FF00FF", "#FFCC00", "#FFFF00", "#00FF00",
                                 "#00FFFF", "#00CCFF", "#993366", "#C0C0C0", "#FF99CC", "#FFCC99", "#FFFF99",
                                 "#CCFFCC", "#CCFFFF", "#99CCFF", "#CC99FF", "#FFFFFF"};
    for (const char* Name : Names)
      List.emplace_back(QString::fromLatin1(Name));
    return List;
  }();
  return Colors;
}

void TColorPickerButton::SetSelectedColor(const QColor& Color) {
  // Setting the colour already shown returns here, so there is no repaint and no ColorChanged
  // signal.
  if (Color == FSelectedColor) return;
  FSelectedColor = Color;
  update();
  emit ColorChanged(Color);
}

void TColorPickerButton::DropDown() {
  // The cells are created only once, so a PopupSpacing set after the first drop-down does not
  // change the existing layout.
  if (!FPopup) {
    FPopup = new QFrame(this, Qt::Popup);
    FPopup->setFrameShape(QFrame::StyledPanel);
    auto* Layout = new QVBoxLayout(FPopup);
    // Margins and spacing are half of PopupSpacing: the default 8 gives 4 pixels.
    Layout->setContentsMargins(FPopupSpacing / 2, FPopupSpacing / 2, FPopupSpacing / 2, FPopupSpacing / 2);
    Layout->setSpacing(FPopupSpacing / 2);
    auto* Grid = new QGridLayout;
    Grid->setSpacing(2);
    const std::vector<QColor>& Colors = GridColors();
    for (std::size_t i = 0; i < Colors.size(); ++i) {
      auto* Cell = new QToolButton(FPopup);
      Cell->setAutoRaise(true);
      Cell->setFixedSize(18, 18);
      QPixmap Swatch(12, 12);
      Swatch.fill(Colors[i]);
      {
        QPainter P(&Swatch);
        P.setPen(QColor(128, 128, 128));
        // The grey border is drawn at 0..11 so its 1-pixel outline stays inside the 12x12 pixmap.
        P.drawRect(0, 0, 11, 11);
      }
      Cell->setIcon(QIcon(Swatch));
      Cell->setToolTip(QStringLiteral("red: %1, green: %2, blue: %3")
                           .arg(Colors[i].red())
                           .arg(Colors[i].green())
                           .arg(Colors[i].blue()));
      const QColor Color = Colors[i];
      connect(Cell, &QToolButton::clicked, this, [this, Color] {
        FPopup->hide();
        SetSelectedColor(Color);
      });
      // Index i goes to row i/8 and column i%8; for example, index 13 lands in row 1, column 5.
      Grid->addWidget(Cell, int(i / 8), int(i % 8));
    }
    Layout->addLayout(Grid);
    auto* Custom = new QPushButton(FCustomText, FPopup);
    // The object name lets later drop-downs find this button again and update its text.
    Custom->setObjectName(QStringLiteral("CustomColors"));
    connect(Custom, &QPushButton::clicked, this, &TColorPickerButton::ChooseCustom);
    Layout->addWidget(Custom);
  }
  // The text can have been changed by SetCustomText since the popup was built.
  if (auto* Custom = FPopup->findChild<QPushButton*>(QStringLiteral("CustomColors")))
    Custom->setText(FCustomText);
  FPopup->adjustSize();
  // The popup's right edge lines up with the button's right edge, just below it; a button 30 wide
  // with a popup 200 wide puts it 170 pixels left of the button, which is clamped to 0 at the
  // screen's left side.
  QPoint Where = mapToGlobal(QPoint(width() - FPopup->width(), height()));
  if (Where.x() < 0) Where.setX(0);
  FPopup->move(Where);
  FPopup->show();
}

void TColorPickerButton::ChooseCustom() {
  // The popup is hidden before the modal dialog opens so that it does not stay on screen behind
  // it.
  FPopup->hide();
  const QColor Color = QColorDialog::getColor(FSelectedColor, window(), FCustomText);
  // A cancelled dialog returns an invalid colour, which leaves the selection as it was.
  if (Color.isValid()) SetSelectedColor(Color);
}

void TColorPickerButton::paintEvent(QPaintEvent*) {
  QStylePainter P(this);
  QStyleOptionToolButton Option;
  initStyleOption(&Option);
  // Without text and icon, the style draws only the button's frame and bevel; the swatch and arrow
  // are painted over it.
  Option.text.clear();
  Option.icon = QIcon();
  P.drawComplexControl(QStyle::CC_ToolButton, Option);
  // Colour swatch on the left, a small arrow on the right.
  const QRect R = rect().adjusted(4, 4, -4, -4);
  const int ArrowWidth = 9;
  // The swatch leaves room for the arrow plus a 3-pixel gap: a button 40 wide gives R 32 wide and
  // a swatch 20 wide.
  QRect Swatch(R.left(), R.top(), R.width() - ArrowWidth - 3, R.height());
  P.fillRect(Swatch, FSelectedColor);
  P.setPen(QColor(96, 96, 96));
  P.drawRect(Swatch.adjusted(0, 0, -1, -1));
  const int Ax = R.right() - ArrowWidth + 2;
  const int Ay = R.center().y() - 1;
  // A downward triangle 6 pixels wide and 3 high, drawn in the Mid colour when the button is
  // disabled.
  const QPoint Arrow[3] = {QPoint(Ax, Ay), QPoint(Ax + 6, Ay), QPoint(Ax + 3, Ay + 3)};
  P.setBrush(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::Mid));
  P.setPen(Qt::NoPen);
  P.drawPolygon(Arrow, 3);
}

} // namespace pictoria
