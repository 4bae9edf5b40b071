/*
 * Builds the About dialog at fixed pixel positions: a logo, the program name, two link labels and
 * an OK button that accepts the dialog. Each link label runs its OnClick callback on a left click.
 * The name link opens the mailto address from MailAddress through the shell service, and the other
 * link opens the home page. When shown, the dialog centres itself on its owner's top-level window.
 */
#include "app/AboutForm.h"

#include "app/Artwork.h"
#include "app/DisplayProfile.h"
#include "app/Main.h"
#include "app/MiscWindows.h"
#include "app/ShellServices.h"

#include <QMouseEvent>
#include <QPushButton>

namespace pictoria {

const char* const AuthorName = PICTORIA_AUTHOR_NAME;
const char* const AuthorMailAddress = PICTORIA_AUTHOR_MAIL;
const char* const HomePageAddress = PICTORIA_HOME_PAGE;

// The base handler runs first. A click counts only when the left button is released inside the
// label, so pressing and then dragging out cancels it, and an empty OnClick is skipped.
void TLinkLabel::mouseReleaseEvent(QMouseEvent* Event) {
  QLabel::mouseReleaseEvent(Event);
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick) OnClick();
}

namespace {

// Blue text and a pointing-hand cursor only mark the label as a link; it does nothing until the
// caller sets OnClick.
TLinkLabel* MakeLink(const QString& Text, QWidget* Parent) {
  auto* Label = new TLinkLabel(Text, Parent);
  QPalette P = Label->palette();
  P.setColor(QPalette::WindowText, Qt::blue);
  Label->setPalette(P);
  Label->setCursor(Qt::PointingHandCursor);
  return Label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(QStringLiteral("About"));
  // Every child below is placed at absolute coordinates inside this 190 x 231 area, so changing
  // the size means moving them by hand.
  setFixedSize(190, 231);
  ApplyUiFont(this, 136);

  Image1 = new QLabel(this);
  // x 71 centres the 48-pixel logo in the 190-pixel dialog: (190 - 48) / 2 = 71.
  Image1->setGeometry(71, 18, 48, 48);
  Image1->setPixmap(ProgramLogo(48));
  Image1->setScaledContents(true);

  Label1 = new QLabel(QStringLiteral("Pictoria"), this);
  QFont TitleFont = font();
  TitleFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Noto Sans")});
  TitleFont.setPixelSize(13);
  Label1->setFont(TitleFont);
  Label1->adjustSize();
  Label1->move(24, 96);

  Label4 = new QLabel(QStringLiteral("by"), this);
  Label4->adjustSize();
  Label4->move(89, 122);

  Label5 = MakeLink(QString::fromUtf8(AuthorName), this);
  Label5->adjustSize();
  Label5->move(50, 140);
  Label5->OnClick = [this] { Label5Click(); };

  Label6 = MakeLink(QStringLiteral("Homepage"), this);
  Label6->adjustSize();
  Label6->move(69, 158);
  Label6->OnClick = [this] { Label6Click(); };

  Button1 = new QPushButton(QStringLiteral("&OK"), this);
  Button1->setGeometry(58, 188, 75, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  setToolTip(DisplayProfileText());
}

void TfrmAbout::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Centred on the main window.
  if (QWidget* Owner = parentWidget()) {
    const QRect R = Owner->window()->frameGeometry();
    // Example: an owner frame at (100, 100) sized 800 x 600 has its centre at (500, 400), so the
    // 190 x 231 dialog moves to (500 - 95, 400 - 115) = (405, 285). Without a parent, Qt's own
    // placement stands.
    move(R.center() - QPoint(width() / 2, height() / 2));
  }
}

QString TfrmAbout::MailAddress() {
  return QStringLiteral("mailto:") + QString::fromUtf8(AuthorName) + QLatin1Char('<') +
         QString::fromUtf8(AuthorMailAddress) + QLatin1Char('>');
}

void TfrmAbout::Label5Click() {
  Shell().OpenDocument(MailAddress());
}

void TfrmAbout::Label6Click() {
  OpenURL(QString::fromUtf8(HomePageAddress));
}

} // namespace pictoria
