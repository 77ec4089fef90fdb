// Recording stand-ins for the interactive pieces around the editor: the form
// designer (counts "modified" notifications), the message box (records the
// texts) and the file dialogs (record their settings and answer from a
// script, or cancel). Each installs itself for its lifetime and puts the
// previous handler back afterwards.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Designer.h"
#include "platform/vcl/Dialogs.h"

class RecordingDesigner : public vcl::TFormDesigner {
 public:
  void Modified() override { ++ModifiedCount; }
  int ModifiedCount = 0;
};

class RecordingMessages {
 public:
  RecordingMessages() {
    previous_ = vcl::SetShowMessageHandler([this](const std::string& text) { Texts.push_back(text); });
  }
  ~RecordingMessages() { vcl::SetShowMessageHandler(std::move(previous_)); }
  RecordingMessages(const RecordingMessages&) = delete;
  RecordingMessages& operator=(const RecordingMessages&) = delete;
  std::vector<std::string> Texts;

 private:
  vcl::ShowMessageHandler previous_;
};

// Answers dialogs in order from Answers: a file name confirms, nullopt
// cancels; with no answer left, the dialog is cancelled.
class ScriptedDialogs {
 public:
  struct Shown {
    vcl::TFileDialogSettings Settings;
    std::string InitialFileName;
  };

  ScriptedDialogs() {
    previous_ = vcl::SetFileDialogHandler([this](const vcl::TFileDialogSettings& settings, std::string& fileName) {
      Seen.push_back({settings, fileName});
      if (Answers.empty()) return false;
      std::optional<std::string> answer = Answers.front();
      Answers.pop_front();
      if (!answer) return false;
      fileName = *answer;
      return true;
    });
  }
  ~ScriptedDialogs() { vcl::SetFileDialogHandler(std::move(previous_)); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  void Confirm(const std::string& fileName) { Answers.push_back(fileName); }
  void Cancel() { Answers.push_back(std::nullopt); }

  std::deque<std::optional<std::string>> Answers;
  std::vector<Shown> Seen;

 private:
  vcl::FileDialogHandler previous_;
};
