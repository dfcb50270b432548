// A search that runs out of file descriptors opens no node and no socket and
// so ends as if no printer were about; the shortage is logged once per
// search so that the two can be told apart.
#pragma once

// Notes a failed open of what (a node path, "a socket"): EMFILE and ENFILE
// are logged the first time in the running search. Keeps errno.
void libNoteOpenFailure(const char* what, int error);
// A search starts: its first shortage is logged again.
void libStartShortageNotes(void);
