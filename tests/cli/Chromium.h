// Opening a page in headless Chromium for tests: the DOM it built and what
// it logged.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "editor/ShellTools.h"
#include "platform/vcl/Classes.h"

namespace clitest {

struct Page {
  std::string Dom, Log;
};

// Opens an HTML file in headless Chromium and dumps its DOM. Chromium must
// be there (scripts/install-deps.sh installs it): a missing browser fails
// the test.
inline ::testing::AssertionResult OpenInChromium(const std::filesystem::path& html, const std::filesystem::path& dir,
                                                 Page& page) {
  int status = 0;
  RunCommand("command -v chromium >/dev/null 2>&1", &status);
  if (status != 0) return ::testing::AssertionFailure() << "chromium is not installed (scripts/install-deps.sh)";
  std::filesystem::path dom = dir / "page.dom", log = dir / "page.log";
  RunCommand("chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + ShellQuote((dir / "chrome").string()) +
                 " --enable-logging=stderr --v=0 --dump-dom " + ShellQuote("file://" + html.string()) + " >" +
                 ShellQuote(dom.string()) + " 2>" + ShellQuote(log.string()),
             &status);
  page.Dom = vcl::ReadFileBytes(dom.string());
  page.Log = vcl::ReadFileBytes(log.string());
  if (status != 0 || page.Dom.find("</html>") == std::string::npos)
    return ::testing::AssertionFailure() << "chromium failed (" << status << "): " << page.Log;
  return ::testing::AssertionSuccess();
}

// The lines Chromium logs for messages on the page's console.
inline std::string ConsoleLines(const std::string& log) {
  std::string out;
  size_t start = 0;
  for (size_t nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = log.substr(start, nl - start);
    if (line.find(":CONSOLE") != std::string::npos) out += line + "\n";
  }
  return out;
}

}  // namespace clitest
