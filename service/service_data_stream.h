// One service-data download as a stream of "PrinterServiceData" events: the
// chunks, each read through a control object of its own, then the trailer
// block that pads the data to a fixed size and stamps it with the local time.
// PrinterProcess::ServiceDataThreadMain drives it; the benchmark times it.
#pragma once

#include <string>
#include <vector>

#include "foundation/text.h"

class ServiceDataStream {
public:
    // What every completed download decodes to, data and trailer together.
    static const int TOTAL_SIZE = 65568;
    // Raw bytes a trailer event carries at most.
    static const int TRAILER_PIECE_SIZE = 255;
    static const int TRAILER_PAUSE_MS = 10;

    explicit ServiceDataStream(const orvik::String& key);

    // Reads the chunk at the current offset, holding the printer only while
    // it is read, and posts its event. A failed read, a chunk that reaches
    // past the total or a total that changes between chunks ends the data
    // phase with its code (29 for the last two). Returns the chunk's code.
    // Raises what the factory and the output channel raise.
    long ReadChunk();
    bool IsDataDone() const { return dataDone; }
    // The code every trailer event carries: 0, or the failed chunk's.
    long GetCode() const { return code; }

    // Posts the next trailer piece (the block is made, with the local time,
    // before the first). Returns false once the last piece is posted. Raises
    // what the output channel raises.
    bool SendTrailerPiece();

    // The last event of a download that met an exception.
    static void PostFailure(const orvik::String& key);

private:
    void Post(bool completed, int size, const std::string& bin) const;

    orvik::String key;
    long code = 0;
    int offset = 0;
    int total = 0;
    bool dataDone = false;
    std::vector<char> trailer;
    unsigned int trailerPosition = 0;
};
