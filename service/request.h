// A request as the worker runs it: a handler and the fields of its line.
#pragma once

#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text.h"

// Takes all fields of the request (ID and method name included), posts its
// own answer and returns its result code.
using RequestHandler = long (*)(const std::vector<orvik::String>& fields);

// A null handler is the worker's stop request; it carries no fields.
using Request = std::pair<RequestHandler, std::vector<orvik::String>>;

using RequestQueue = std::queue<Request>;

// Method name (UTF-8, exact and case-sensitive) to handler.
using CommandTable = std::map<std::string, RequestHandler>;
