// The filter group editor: the chain of filters an export run applies to every exported picture
// (which filters, in which order, each with its own settings). An export plug-in opens it through
// the program's filter group callback; it changes the group in place and has no cancel.
#pragma once

#include <QDialog>

#include <cstdint>

class QAction;
class QGroupBox;
class QListWidget;
class QMenu;
class QPushButton;
struct TQENZVFilterGroup;

class TFilterGrpDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TFilterGrpDlg(QWidget* owner);

  QGroupBox* GroupBox1;
  QListWidget* lbFilters;  // line k describes FGroup->Items[k]
  QPushButton* btnUp;
  QPushButton* btnDown;
  QPushButton* btnAdd;
  QPushButton* btnRemove;
  QPushButton* btnSetting;
  QPushButton* Button6;
  QMenu* pmFilters;  // the filter plug-ins, filled on show

  TQENZVFilterGroup* FGroup = nullptr;  // the group being edited; not owned

  // The handlers raise what goes wrong; their connections show it with the error box.
  // Fills the menu with the filter plug-ins and the list with the group's filters.
  void FormShow();
  // Pops the filter menu up below the button.
  void btnAddClick();
  // Appends a filter of the menu to the group and opens its settings at once.
  void miFilterClick(QAction* item);
  void btnRemoveClick();
  void btnUpClick();
  void btnDownClick();
  // The selected filter's settings dialog, previewing on the group's sample photo.
  void btnSettingClick();
  // The four line buttons follow whether a line is selected.
  void lbFiltersClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Exchanges lines i and j with their entries of the group and selects line j.
  void ExchangeLines(int i, int j);
};

// The program's side of an export plug-in's filter group request: the editor on the group,
// modally, owned by the application. Nothing escapes it; returns 0.
std::intptr_t ShowFilterGroupDlg(TQENZVFilterGroup* group) noexcept;
