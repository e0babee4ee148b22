// Keeps every box of the program clear of its other windows, also those that do not go through
// the dialog service: the About box and the windows that plug-in libraries open themselves. A box
// shown while another window of the program stays on top (the floating viewer, the progress
// window, the drop basket) stays on top as well, and a splash screen makes way for it.
#pragma once

#include <QObject>
#include <QPointer>

#include <map>
#include <vector>

class QWidget;

// Whether a window of the program other than except stands on the screen and stays on top of the
// others.
bool WindowOnTopShown(const QWidget* except = nullptr);

// While it lives, it watches every window of the application as it is shown; the program keeps
// one for its whole run.
class TBoxLayer : public QObject {
  Q_OBJECT
 public:
  TBoxLayer();
  ~TBoxLayer() override;
  TBoxLayer(const TBoxLayer&) = delete;
  TBoxLayer& operator=(const TBoxLayer&) = delete;

  // Whether w is a box: a window of its own that is a dialog or modal.
  static bool IsBox(const QWidget* w);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What was done for a box that is up, undone when it goes.
  struct TBoxState {
    bool OnTop = false;                      // the box's window was put on top
    std::vector<QPointer<QWidget>> Hidden;  // splash screens to show again
    QMetaObject::Connection Watch;          // the box's end
  };
  void Shown(QWidget* box);
  void Gone(const QObject* box, QWidget* widget);

  std::map<const QObject*, TBoxState> FBoxes;
};
