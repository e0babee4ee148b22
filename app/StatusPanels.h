// The five sunken panels of the status bars of the main window and the photo viewer.
#pragma once

#include <QList>

class QLabel;
class QStatusBar;

// Adds the five panels to bar, 160, 160, 100, 120 and 50 pixels wide, and returns them in order.
QList<QLabel*> AddStatusPanels(QStatusBar* bar);
