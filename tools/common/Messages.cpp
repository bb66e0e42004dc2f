/*
 * Holds the process-wide choice of message boxes and of the program-end handler. ShowMessage goes
 * through Messages() to the boxes set last, or to the standard error ones when none are set. Both
 * settings are swapped under one mutex, and the boxes and the handler are called after it is
 * released.
 */
#include "tools/common/Messages.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kzr::tools {
namespace {

class StandardErrorBoxes : public MessageBoxes {
 public:
  MessageAnswer Show(const std::string& text, const std::string& title, MessageIcon, MessageButtons buttons) override {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return FirstButton(buttons);
  }
  // Static so that RecordedMessageBoxes gives the same default answer once its queue is empty.
  static MessageAnswer FirstButton(MessageButtons buttons) {
    switch (buttons) {
      case MessageButtons::kYesNo:
      case MessageButtons::kYesNoCancel: return MessageAnswer::kYes;
      case MessageButtons::kRetryCancel: return MessageAnswer::kRetry;
      default: return MessageAnswer::kOk;
    }
  }
};

std::mutex g_mutex;
StandardErrorBoxes g_standard;
std::unique_ptr<MessageBoxes> g_boxes;
std::function<void(int)> g_endHandler;

}  // namespace

// The lock covers only the choice. The reference to replaced boxes lasts as long as whoever took
// them from SetMessageBoxes keeps them.
MessageBoxes& Messages() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_boxes ? *g_boxes : static_cast<MessageBoxes&>(g_standard);
}

std::unique_ptr<MessageBoxes> SetMessageBoxes(std::unique_ptr<MessageBoxes> boxes) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // After the swap the parameter holds the previous boxes, so their ownership passes to the
  // caller.
  std::swap(g_boxes, boxes);
  return boxes;
}

MessageAnswer ShowMessage(const std::string& text, const std::string& title, MessageIcon icon, MessageButtons buttons) {
  return Messages().Show(text, title, icon, buttons);
}

MessageAnswer RecordedMessageBoxes::Show(const std::string& text, const std::string& title, MessageIcon icon,
                                         MessageButtons buttons) {
  shown.push_back({text, title, icon, buttons});
  if (m_answers.empty()) return StandardErrorBoxes::FirstButton(buttons);
  MessageAnswer answer = m_answers.front();
  m_answers.erase(m_answers.begin());
  return answer;
}

ScopedRecordedMessages::ScopedRecordedMessages() {
  auto boxes = std::make_unique<RecordedMessageBoxes>();
  // The plain pointer is taken before the move, which leaves `boxes` empty; Boxes() relies on it
  // while the recorder is in use.
  m_pBoxes = boxes.get();
  m_previous = SetMessageBoxes(std::move(boxes));
}

ScopedRecordedMessages::~ScopedRecordedMessages() { SetMessageBoxes(std::move(m_previous)); }

void EndProgram(int status) {
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    // Copied so that the handler runs without the mutex, which is not recursive: it may call
    // SetProgramEndHandler itself, or throw.
    handler = g_endHandler;
  }
  if (handler) handler(status);
  std::exit(status);
}

std::function<void(int)> SetProgramEndHandler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> guard(g_mutex);
  std::swap(g_endHandler, handler);
  return handler;
}

}  // namespace kzr::tools
