// Morvane: removes duplicate files from one folder, keeping the older copy.
// Made to be started by dropping a folder onto its icon: the console window it gets is its
// own, so every way that shows the user something ends by waiting for Enter.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "engine/listing.h"
#include "engine/log.h"
#include "engine/progress.h"
#include "engine/sweep.h"
#include "platform/platform.h"

namespace {

using namespace morvane;

constexpr const char* programName = "Morvane";
constexpr const char* programVersion = "1.0";

// Returns at a line end, at the first character that is not a blank, or at end of input.
void waitForEnter() {
  for (;;) {
    const int c = std::getchar();
    if (c == EOF || c == '\n') return;
    if (c != ' ' && c != '\t' && c != '\r') return;
  }
}

void printHowto() {
  logLine(std::string("Usage  : ") + programName + ".exe <path>");
  logLine(std::string("Example: ") + programName + ".exe C:\\TEMP\\images");
  logLine("EASY   : Just drop a folder in my icon!");
  logLine("Press 'Enter' to continue...");
  waitForEnter();
}

void run(const std::vector<std::string>& arguments) {
  logLine(std::string(programName) + " " + programVersion +
          " (c) 2026 the Morvane developers started.");
  if (arguments.size() > 1) {
    logLine("Error: More than 1 command line argument given.");
    printHowto();
    return;
  }
  if (arguments.empty()) {
    logLine("Error: Need path in command line.");
    printHowto();
    return;
  }
  // The folder to clean, exactly as given: relative paths and trailing separators stay.
  const std::string& dirPath = arguments.front();

  const os::PathStatus status = os::statusOf(dirPath);
  if (status.error) {
    os::writeStandardOutput("Cannot access " + shown(dirPath) + ".");
    return;
  }
  if (!status.isDirectory) {
    os::writeStandardOutput(shown(dirPath) + " is not a directory!");
    return;
  }

  os::Folder folder;
  const directoryListing listing = readDirectory(folder, dirPath);
  if (listing.error) return;
  logLine(std::string("Found ") + std::to_string(listing.list.size()) +
          " files. Will now compare sizes and if I find a pair will calculate md5 hashes...");
  // A folder of large files can hash for minutes between two log lines; the title of a
  // console window opened for this run alone (or of the terminal the log goes to) and the
  // taskbar button show that it is still at work.
  os::ProgressShown display;
  progressObserver observer;
  rateLimiter titleRate(std::chrono::milliseconds(250));
  if (display.anywhere()) {
    observer = [&titleRate, &display](const sweepProgress& progress) {
      if (titleRate.due(rateLimiter::clock::now())) {
        display.show(progressTitle(programName, progress), progress.filesDone, progress.files);
      }
    };
  }
  std::int64_t removed = 0;
  {
    // Both copies of a pair are held against other programs' writes while a log line may
    // be due; a selection in the console must not hold that line, and the pair, until a key
    // is pressed. The user may select again for the final wait.
    const os::QuickEditOff noSelection;
    removed = killDuplicates(folder, listing.list, observer);
  }
  if (display.anywhere()) display.finish(doneTitle(programName, removed));
  logLine(std::string("Done. Killed ") + std::to_string(removed) +
          " identical copies. Press 'Enter' to continue...");
  waitForEnter();
}

// Memory that cannot be had ends the run with a message, not an abort. Whatever was removed
// before had been checked, and the pair in progress stays whole. By the time the exception
// lands here what the run held is freed, so the line is made as any other; where even that
// fails, a fixed text goes out without a timestamp.
void reportOutOfMemory() {
  constexpr std::string_view message =
      "Error: Out of memory. Stopped; nothing more is removed. Press 'Enter' to continue...";
  try {
    logLine(message);
  } catch (const std::bad_alloc&) {
    os::writeStandardError(message);
    os::writeStandardError("\n");
  }
  waitForEnter();
}

}  // namespace

int main(int argc, char** argv) {
  os::prepareProcess();
  try {
    run(os::commandLineArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    reportOutOfMemory();
    return 1;
  }
  return 0;
}
