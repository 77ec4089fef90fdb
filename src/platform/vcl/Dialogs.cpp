#include "platform/vcl/Dialogs.h"

#include <cstdio>
#include <filesystem>

namespace vcl {

namespace {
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
}  // namespace

void ShowMessage(const std::string& text) {
  if (MessageHandler())
    MessageHandler()(text);
  else
    std::printf("%s\n", text.c_str());
}

ShowMessageHandler SetShowMessageHandler(ShowMessageHandler handler) {
  auto old = std::move(MessageHandler());
  MessageHandler() = std::move(handler);
  return old;
}

void ShowNote(const std::string& text) {
  if (NoteHandler())
    NoteHandler()(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

ShowMessageHandler SetShowNoteHandler(ShowMessageHandler handler) {
  auto old = std::move(NoteHandler());
  NoteHandler() = std::move(handler);
  return old;
}

bool TFileDialog::Execute() {
  if (!DialogHandler()) return false;
  std::string name = FileName;
  if (!DialogHandler()(Settings, name)) return false;
  FileName = name;
  return true;
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  auto old = std::move(DialogHandler());
  DialogHandler() = std::move(handler);
  return old;
}

std::string AddDefaultExt(const std::string& path, const std::string& ext) {
  if (path.empty() || ext.empty()) return path;
  std::filesystem::path p(path);
  if (p.has_extension()) return path;
  if (!path.empty() && path.back() == '/') return path;
  return path + "." + ext;
}

}  // namespace vcl
