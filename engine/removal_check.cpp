#include "engine/removal_check.h"

#include "engine/log.h"
#include "platform/test_hook.h"

namespace morvane {

removalCheck::removalCheck(const os::Folder& folder, roles pair, pairBuffers& buffers,
                           readObserver onRead)
    : folder_(folder),
      doomed_(pair.doomed),
      kept_(pair.kept),
      buffers_(buffers),
      onRead_(std::move(onRead)) {}

void removalCheck::open() {
  opened_ = true;
  heldLog_.emplace();
  keptOpen_ = keptFile_.open(folder_, kept_.name, os::OpenFor::keeping);
  doomedOpen_ = doomedFile_.open(folder_, doomed_.name, os::OpenFor::removal);
}

os::InputFile& removalCheck::fileOf(const dirEntry& record) {
  return &record == &kept_ ? keptFile_ : doomedFile_;
}

const os::Error& removalCheck::openErrorOf(const dirEntry& record) const {
  return &record == &kept_ ? keptOpen_ : doomedOpen_;
}

void removalCheck::readAlike(std::uint64_t length) {
  outcome_ = outcome::alike;
  length_ = length;
}

void removalCheck::compare() {
  if (outcome_ != outcome::unknown || keptOpen_ || doomedOpen_) return;
  // The handles may have been read before, for a digest: from the first byte again.
  blockReader doomed(doomedFile_, buffers_.widePartner(), doomed_.size, onRead_);
  blockReader kept(keptFile_, buffers_.wideReference(), kept_.size, onRead_);
  const bool read = doomed.restart() && kept.restart();
  switch (read ? compareOn(doomed, kept) : comparison::unreadable) {
    case comparison::identical:
      readAlike(doomed.bytesRead());
      return;
    case comparison::different:
      outcome_ = outcome::different;
      return;
    case comparison::unreadable:
      break;
  }
  outcome_ = outcome::unreadable;
  const std::string keptName = shown(kept_.name);
  unreadable_ = doomed.error()
                    ? "cannot read it to compare with " + keptName + ": " + doomed.error().text
                    : "cannot read " + keptName + " to compare with it: " + kept.error().text;
}

std::string removalCheck::remove() {
  std::string reason = removeOpen();
  close();
  return reason;
}

void removalCheck::close() {
  doomedFile_.close();
  keptFile_.close();
  heldLog_.reset();
  endingSignals_.reset();
}

std::string removalCheck::removeOpen() {
  if (!opened_) open();
  if (std::string failure = openFailure(); !failure.empty()) return failure;
  compare();
  switch (outcome_) {
    case outcome::alike:
      return removeAlike();
    case outcome::different:
      return "its content differs from " + shown(kept_.name);
    case outcome::unreadable:
    case outcome::unknown:
      break;
  }
  return unreadable_;
}

std::string removalCheck::openFailure() const {
  const std::string keptName = shown(kept_.name);
  if (keptOpen_) {
    if (keptOpen_.code == os::openForWritingError) {
      return keptName + " is open for writing by another program";
    }
    return "cannot read " + keptName + " to compare with it: " + keptOpen_.text;
  }
  if (doomedOpen_) {
    if (doomedOpen_.code == os::openForWritingError) {
      return "it is open for writing by another program";
    }
    return "cannot read it to compare with " + keptName + ": " + doomedOpen_.text;
  }
  return "";
}

// What keeps two files with the same bytes from being a copy that may go and one that
// stays.
std::string removalCheck::whyNotCopies() const {
  const std::string keptName = shown(kept_.name);
  if (!doomedFile_.isRegular() || !keptFile_.isRegular()) {
    return "it or " + keptName + " is not a regular file";
  }
  if (doomedFile_.id() == keptFile_.id()) return "it is the same file as " + keptName;
  // A file mounted over the name from elsewhere: once unmounted, the folder would hold no
  // copy.
  if (keptFile_.onOtherMount()) {
    return "the copy that would stay, " + keptName + ", is on another mount than the folder";
  }
  if (doomedFile_.onOtherMount()) return "it is on another mount than the folder";
  // Only a name would stay, whose target anyone may remove later.
  if (keptFile_.isLink()) return "the copy that would stay, " + keptName + ", is a link";
  return "";
}

std::string removalCheck::removeAlike() {
  if (std::string reason = whyNotCopies(); !reason.empty()) return reason;
  os::reach(os::TestPoint::beforeRemoval, doomed_.name);
  // A rename over the name shows as a change too: the old file lost a link. And a file
  // whose end came before the size it had when opened was not read whole.
  const auto whole = [this](const os::InputFile& file) {
    return file.unchanged() && static_cast<std::uint64_t>(file.size()) == length_;
  };
  if (!whole(doomedFile_)) return whyStays(os::Error{os::changedError, {}});
  if (!whole(keptFile_)) return whyStays(os::Error{os::keptChangedError, {}});
  if (heldLines::waiting()) endingSignals_.emplace();
  const os::Removal removal = doomedFile_.removeEntry(keptFile_);
  if (!removal.error) return "";
  if (removal.unlinked) return whyPutBack(removal);
  std::string reason = whyStays(removal.error);
  if (!removal.setAsideAs.empty()) {
    // Another file took the name before it could go back.
    reason +=
        removal.copySetAside ? "; the copy itself is now " : "; the file that had its name is now ";
    reason += shown(removal.setAsideAs);
  }
  return reason;
}

// The copy was unlinked, and only then did it or the copy that stays prove changed: its
// bytes went back into the folder, or could not.
std::string removalCheck::whyPutBack(const os::Removal& removal) const {
  std::string reason = removal.error.code == os::keptChangedError
                           ? shown(kept_.name) + " changed while it was removed"
                           : "it changed while it was removed";
  if (removal.putBackFailure) {
    return reason + "; it could not be put back: " + removal.putBackFailure.text;
  }
  return reason + "; put back as " + shown(removal.putBackAs);
}

// The platform's own codes in words; the system's errors as it gives them.
std::string removalCheck::whyStays(const os::Error& error) const {
  switch (error.code) {
    case os::replacedError:
    case os::changedError:
      return "it changed while it was compared with " + shown(kept_.name);
    case os::keptChangedError:
      return shown(kept_.name) + " changed while it was compared with it";
    default:
      return error.text;
  }
}

}  // namespace morvane
