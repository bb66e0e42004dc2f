#pragma once
// Message boxes of the window tools behind one interface, so that a window
// shows real boxes and a test answers them; and the end of the program,
// which a test can catch instead.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kzr::tools {

enum class MessageIcon { kNone, kInformation, kQuestion, kWarning, kCritical };
enum class MessageButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class MessageAnswer { kOk, kCancel, kYes, kNo, kRetry };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the text and returns the button chosen.
  virtual MessageAnswer Show(const std::string& text, const std::string& title, MessageIcon icon,
                             MessageButtons buttons) = 0;
};

// The boxes in use: those set last, else a stand-in that writes each text to
// standard error and answers with the first button.
MessageBoxes& Messages();
// Replaces the boxes in use; returns the previous ones (nullptr for the
// stand-in).
std::unique_ptr<MessageBoxes> SetMessageBoxes(std::unique_ptr<MessageBoxes> boxes);

// Shows one box through Messages().
MessageAnswer ShowMessage(const std::string& text, const std::string& title, MessageIcon icon = MessageIcon::kNone,
                          MessageButtons buttons = MessageButtons::kOk);

// Boxes for tests: each shown box is recorded, and answered from the queue
// of answers (the first button when the queue is empty).
class RecordedMessageBoxes : public MessageBoxes {
 public:
  struct Shown {
    std::string text, title;
    MessageIcon icon;
    MessageButtons buttons;
  };
  MessageAnswer Show(const std::string& text, const std::string& title, MessageIcon icon,
                     MessageButtons buttons) override;
  void Answer(MessageAnswer answer) { m_answers.push_back(answer); }
  std::vector<Shown> shown;

 private:
  std::vector<MessageAnswer> m_answers;
};

// Sets RecordedMessageBoxes in use for one scope, restoring the previous
// boxes afterwards.
class ScopedRecordedMessages {
 public:
  ScopedRecordedMessages();
  ~ScopedRecordedMessages();
  ScopedRecordedMessages(const ScopedRecordedMessages&) = delete;
  ScopedRecordedMessages& operator=(const ScopedRecordedMessages&) = delete;
  RecordedMessageBoxes& Boxes() { return *m_pBoxes; }

 private:
  RecordedMessageBoxes* m_pBoxes;
  std::unique_ptr<MessageBoxes> m_previous;
};

// Ends the program with `status`. A handler set for tests runs first (it
// ends the test's path by throwing, for example); when it returns, the
// process exits.
[[noreturn]] void EndProgram(int status);
// Replaces the handler; returns the previous one (empty: none).
std::function<void(int)> SetProgramEndHandler(std::function<void(int)> handler);

}  // namespace kzr::tools
