/*
 * Replaces a form's font with a family list, tried in order, at a fixed pixel size; child widgets
 * inherit it unless they set their own.
 */
#include "app/FormFont.h"

#include <QFont>
#include <QWidget>

void SetFormFont(QWidget* form, int pixelSize) {
  QFont f = form->font();
  f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
  f.setPixelSize(pixelSize);
  form->setFont(f);
}
