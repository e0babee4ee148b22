// Small controls the property windows build alike: read-only figures on the button colour and
// labels with an object name.
#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QWidget;

// A read-only, frameless edit showing text on the button colour, as the property windows show
// their figures.
QLineEdit* FigureEdit(QWidget* parent, const char* name, const QString& text = QString());

// A label with the given object name.
QLabel* NamedLabel(const QString& text, QWidget* parent, const char* name);
