// The colour page-printer driver: raster lines in bands of up to 64 lines,
// compressed with band-compression mode 20, or single uncompressed lines for
// palette data, framed as ZCM/PAGE commands inside a QJL job.
#pragma once

#include "comm/lib/page_common.h"

// Lines a band holds at most.
enum { PGCOLOR_BAND_LINES = 64 };

// The colour driver's eight operations, in the slot order of the table.
extern const OVS_PAGE_DRIVER_OPS pgcolorDriverOps;
