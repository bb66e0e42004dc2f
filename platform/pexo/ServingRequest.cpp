/*
 * Gives each thread its own answer state and closes a file descriptor that was not released.
 */
#include "platform/pexo/ServingRequest.h"

#include <unistd.h>

namespace kzr::pexo {

thread_local AskedForm t_askedForm;
thread_local bool t_closeAfterAnswer = false;
thread_local std::unique_ptr<FileAnswer> t_fileAnswer;

FileAnswer::~FileAnswer() {
  if (m_Fd >= 0) ::close(m_Fd);
}

}  // namespace kzr::pexo
