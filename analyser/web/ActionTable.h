#pragma once
// The action tags that the pages under "/KZR" name, with their handlers, in
// a fixed order; ended by an entry of two nulls.
#include "platform/pexo/PexoServer.h"

extern const PexoHtmlTag ActionTable[];
