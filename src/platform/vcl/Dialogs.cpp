#include "platform/vcl/Dialogs.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

namespace vcl {

namespace {
// The handlers serve the whole process. Each is copied under the lock and
// called outside it, so a handler installed on one thread while another
// thread reports a note is never read half-written.
std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
ShowMessageHandler& MessageHandler() {
  static ShowMessageHandler h;
  return h;
}
ShowMessageHandler& NoteHandler() {
  static ShowMessageHandler h;
  return h;
}
FileDialogHandler& DialogHandler() {
  static FileDialogHandler h;
  return h;
}

// The innermost capture of the calling thread, if any.
thread_local TThreadMessageCapture* threadCapture = nullptr;

template <class Handler>
Handler Current(Handler& slot) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  return slot;
}

template <class Handler>
Handler Replace(Handler& slot, Handler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  Handler old = std::move(slot);
  slot = std::move(handler);
  return old;
}
}  // namespace

TThreadMessageCapture::TThreadMessageCapture(ShowMessageHandler handler)
    : handler_(handler), noteHandler_(std::move(handler)), previous_(std::exchange(threadCapture, this)) {}

TThreadMessageCapture::TThreadMessageCapture(ShowMessageHandler messages, ShowMessageHandler notes)
    : handler_(std::move(messages)), noteHandler_(std::move(notes)), previous_(std::exchange(threadCapture, this)) {}

TThreadMessageCapture::~TThreadMessageCapture() { threadCapture = previous_; }

bool TThreadMessageCapture::Deliver(const std::string& text, bool note) {
  TThreadMessageCapture* capture = threadCapture;
  if (!capture) return false;
  // The capture's handler runs with the capture before it in force, so a
  // note it raises itself does not come back to it.
  threadCapture = capture->previous_;
  try {
    const ShowMessageHandler& handler = note ? capture->noteHandler_ : capture->handler_;
    if (handler) handler(text);
  } catch (...) {
    threadCapture = capture;
    throw;
  }
  threadCapture = capture;
  return true;
}

void ShowMessage(const std::string& text) {
  if (TThreadMessageCapture::Deliver(text)) return;
  if (ShowMessageHandler handler = Current(MessageHandler()))
    handler(text);
  else
    std::printf("%s\n", text.c_str());
}

ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler) {
  return Replace(MessageHandler(), std::move(handler));
}

void ShowNote(const std::string& text) {
  if (TThreadMessageCapture::Deliver(text, true)) return;
  if (ShowMessageHandler handler = Current(NoteHandler()))
    handler(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

ShowMessageHandler SetShowNoteHandler(ShowMessageHandler handler) { return Replace(NoteHandler(), std::move(handler)); }

bool TFileDialog::Execute() {
  FileDialogHandler handler = Current(DialogHandler());
  if (!handler) return false;
  std::string name = FileName;
  if (!handler(Settings, name)) return false;
  FileName = name;
  return true;
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  return Replace(DialogHandler(), std::move(handler));
}

std::string AddDefaultExt(const std::string& path, const std::string& ext) {
  if (path.empty() || ext.empty()) return path;
  std::filesystem::path p(path);
  if (p.has_extension()) return path;
  if (!path.empty() && path.back() == '/') return path;
  return path + "." + ext;
}

}  // namespace vcl
