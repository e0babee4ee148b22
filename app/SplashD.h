// The splash window: a picture with one line of progress text, shown while the program starts.
#pragma once

#include <QWidget>

class QLabel;

class TSplashDlg : public QWidget {
  Q_OBJECT
 public:
  explicit TSplashDlg(QWidget* owner = nullptr);

  QLabel* Image1;
  QLabel* labProgress;

  // Puts a line of progress text up and paints it at once.
  void SetProgress(const QString& text);
};

// The splash window while the program starts; nullptr once the main window has been shown.
extern TSplashDlg* SplashDlg;
