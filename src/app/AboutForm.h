#pragma once
// The About box: the program's name, its author (a mail link) and its home page.
#include <QDialog>
#include <QLabel>

#include <functional>

class QPushButton;

namespace pictoria {

// The author's name, mail address and home page (build settings).
extern const char* const AuthorName;
extern const char* const AuthorMailAddress;
extern const char* const HomePageAddress;

// A label that reports clicks.
class TLinkLabel : public QLabel {
public:
  using QLabel::QLabel;
  std::function<void()> OnClick;

protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;
};

class TfrmAbout : public QDialog {
public:
  explicit TfrmAbout(QWidget* Parent = nullptr);

  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label4 = nullptr;
  TLinkLabel* Label5 = nullptr;
  TLinkLabel* Label6 = nullptr;
  QPushButton* Button1 = nullptr;

  // The address Label5 opens: "mailto:" AuthorName "<" AuthorMailAddress ">".
  static QString MailAddress();
  void Label5Click();
  void Label6Click();

protected:
  void showEvent(QShowEvent* Event) override;
};

} // namespace pictoria
