// Seams for the interactive pieces of the platform: the modal message box
// (ShowMessage) and the open/save file dialogs. The command line installs
// handlers that print or answer from its arguments; tests install recording
// fakes. Without a handler, ShowMessage prints to standard output and a
// dialog is cancelled. The handlers serve the whole process: installing one
// is safe while other threads report, and a handler may be called from
// several threads at once (operations running on separate threads), so it
// must be safe for that itself.
#pragma once

#include <functional>
#include <string>

namespace vcl {

void ShowMessage(const std::string& text);
using ShowMessageHandler = std::function<void(const std::string&)>;
// Installs a handler and returns the previous one.
ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler);

// A warning the operation gives without stopping: something it made
// differently from the description (a query without a view, a rule kept
// but not enforced). Not a message box of the original, so it has its own
// seam: without a handler it goes to standard error, leaving standard
// output to the messages above.
void ShowNote(const std::string& text);
ShowMessageHandler SetShowNoteHandler(ShowMessageHandler handler);

// Sends the calling thread's messages and notes to handler while the object
// lives, ahead of the process-wide handlers; other threads' go on as
// before. An operation that gathers what it would say (a dry run) uses it,
// so that it neither prints them nor takes another thread's. Nested
// captures restore the one before.
class TThreadMessageCapture {
 public:
  explicit TThreadMessageCapture(ShowMessageHandler handler);
  // Messages to `messages`, notes to `notes`.
  TThreadMessageCapture(ShowMessageHandler messages, ShowMessageHandler notes);
  ~TThreadMessageCapture();
  TThreadMessageCapture(const TThreadMessageCapture&) = delete;
  TThreadMessageCapture& operator=(const TThreadMessageCapture&) = delete;
  // Gives text to the calling thread's innermost capture; false when the
  // thread has none.
  static bool Deliver(const std::string& text, bool note = false);

 private:
  ShowMessageHandler handler_;
  ShowMessageHandler noteHandler_;
  TThreadMessageCapture* previous_;
};

struct TFileDialogSettings {
  bool Save = false;  // TSaveDialog when true, TOpenDialog otherwise
  std::string Filter;
  std::string DefaultExt;
  std::string Title;
};

// A modal file dialog: Execute returns true when the user confirmed, with
// FileName holding the chosen path.
class TFileDialog {
 public:
  explicit TFileDialog(bool save) { Settings.Save = save; }
  TFileDialogSettings Settings;
  std::string FileName;
  bool Execute();
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog() : TFileDialog(false) {}
};

class TSaveDialog : public TFileDialog {
 public:
  TSaveDialog() : TFileDialog(true) {}
};

// Answers a dialog: returns true and sets fileName to confirm, false to cancel.
using FileDialogHandler = std::function<bool(const TFileDialogSettings&, std::string& fileName)>;
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// Appends ext (without the dot) when path's file name has no extension, as a
// dialog with a default extension does.
std::string AddDefaultExt(const std::string& path, const std::string& ext);

}  // namespace vcl
