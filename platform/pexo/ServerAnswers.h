#pragma once
// The answers of a server: the pages and actions of its extensions, the
// redirect of the home page's folder, the headers that every answer
// carries, and what an error or an exception answers.
#include "platform/pexo/ServerInstance.h"

namespace kzr::pexo {

// Installs the answers in the instance's library server.
void InstallAnswers(Instance& instance);

// Whether the current thread is answering a request of `instance`.
bool AnsweringFor(const Instance* instance);

}  // namespace kzr::pexo
