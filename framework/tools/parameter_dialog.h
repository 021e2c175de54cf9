// A developer tool: a window listing named parameters with editable values, saved to and loaded
// from a CSV file through its message handler. The World holds one; nothing in the game opens its
// window or adds parameters, so it is only reached through HandleMessage. Owned by its creator;
// used on the thread that pumps its window's messages.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace ParameterDialog {

// Command ids of the dialog's buttons.
constexpr WORD kCommandSave = 100;
constexpr WORD kCommandLoad = 101;
// Sent to the dialog's own window to destroy it.
constexpr UINT kMessageDestroy = WM_USER + 64;
// Size of the path buffers the file dialogs fill.
constexpr size_t kPathChars = 520;

class DialogBase {
 public:
  DialogBase() = default;
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;
  virtual ~DialogBase();
  virtual int HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND Window() const { return m_hWnd; }

 protected:
  HWND m_hWnd = nullptr;
};

// The value behind one parameter, as text.
class IParameterValue {
 public:
  virtual ~IParameterValue() = default;
  virtual std::string GetText() const = 0;
  virtual void SetText(const std::string& text) = 0;
};

// One row of the dialog: its value, the control that shows it, and a hook for value changes.
class IParameterItem {
 public:
  virtual ~IParameterItem() = default;
  virtual IParameterValue& Value() = 0;
  virtual void RefreshControl() = 0;
  virtual void OnValueSet() = 0;
};

class CParameterDlg : public DialogBase {
 public:
  CParameterDlg() = default;
  ~CParameterDlg() override;
  int HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Adds a parameter under a unique name; returns false when the name is taken.
  bool AddItem(const std::string& name, std::unique_ptr<IParameterItem> item);
  void SaveParameters();
  void LoadParameters();
  void RefreshItems();

 private:
  std::map<std::string, size_t> m_names;
  std::vector<std::unique_ptr<IParameterItem>> m_items;
  HFONT m_hFont = nullptr;
};

// Asks for a CSV file name (save or open) with the common dialog owned by the dialog's window.
// path holds kPathChars characters; it is the prefilled name and receives the chosen one.
bool ShowFileDialog(DialogBase* dialog, char* path, bool save);

// The value escapes of the parameter file.
std::string EscapeValue(const std::string& text);
std::string UnescapeValue(const std::string& text);

}  // namespace ParameterDialog
