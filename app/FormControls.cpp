/*
 * Builds the small controls the property windows share, each parented to the given widget and
 * named from a Latin-1 object name.
 */
#include "app/FormControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>

QLineEdit* FigureEdit(QWidget* parent, const char* name, const QString& text) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(QLatin1String(name));
  e->setReadOnly(true);
  e->setFrame(false);
  // The Base role is the edit's background, so it takes the Button colour and the figure reads as
  // part of the window.
  QPalette pal = e->palette();
  pal.setColor(QPalette::Base, pal.color(QPalette::Button));
  e->setPalette(pal);
  return e;
}

QLabel* NamedLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  return l;
}
