#include "app/StatusPanels.h"

#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <algorithm>

namespace {

// Holds the panels side by side at their own widths, from the left edge. A bar narrower than
// the panels cuts off the ones on the right instead of squeezing them over each other.
class TPanelStrip : public QWidget {
 public:
  explicit TPanelStrip(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (const QWidget* panel : Panels()) {
      w += panel->width() + kGap;
      h = std::max(h, panel->sizeHint().height());
    }
    return {std::max(0, w - kGap), h};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  bool event(QEvent* e) override {
    // A panel whose width changed asks its parent to lay it out again.
    if (e->type() == QEvent::LayoutRequest) {
      Arrange();
      updateGeometry();
      return true;
    }
    return QWidget::event(e);
  }
  void resizeEvent(QResizeEvent*) override { Arrange(); }

 private:
  static constexpr int kGap = 2;

  QList<QWidget*> Panels() const { return findChildren<QWidget*>(Qt::FindDirectChildrenOnly); }

  void Arrange() {
    int x = 0;
    for (QWidget* panel : Panels()) {
      panel->setGeometry(x, 0, panel->width(), height());
      x += panel->width() + kGap;
    }
  }
};

}  // namespace

QList<QLabel*> AddStatusPanels(QStatusBar* bar) {
  auto* strip = new TPanelStrip(bar);
  QList<QLabel*> panels;
  for (int w : {160, 160, 100, 120, 50}) {
    auto* panel = new QLabel(strip);
    panel->setFixedWidth(w);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels.append(panel);
  }
  bar->addWidget(strip, 1);
  return panels;
}
