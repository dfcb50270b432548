// The descriptor owner lives with the other file helpers of the foundation.
#pragma once

#include "foundation/scoped_file_descriptor.h"
