#include "app/StatusPanels.h"

#include <QLabel>
#include <QStatusBar>

QList<QLabel*> AddStatusPanels(QStatusBar* bar) {
  QList<QLabel*> panels;
  for (int w : {160, 160, 100, 120, 50}) {
    auto* panel = new QLabel(bar);
    panel->setFixedWidth(w);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->addWidget(panel);
    panels.append(panel);
  }
  return panels;
}
