// The font of the program's windows: 宋体 at a pixel size, with the CJK fonts of this system in
// its place where 宋体 is not installed.
#pragma once

class QWidget;

void SetFormFont(QWidget* form, int pixelSize);
