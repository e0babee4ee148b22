// Acting on a modal window from a test while the code under test runs the window's own loop.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Calls act with the first modal window for which match is true, as soon as it is up, and sets
// *seen when given. A window that does not come within ten seconds is closed so the test goes on.
inline void ActOnModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act,
                       bool* seen = nullptr) {
  auto* timer = new QTimer;
  auto deadline = std::make_shared<QDeadlineTimer>(10000);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && match(modal)) {
      timer->stop();
      timer->deleteLater();
      if (seen) *seen = true;
      act(modal);
    } else if (deadline->hasExpired()) {
      timer->stop();
      timer->deleteLater();
      if (modal) modal->close();
    }
  });
  timer->start();
}
