// The models whose "@BDC PM" replies the library replaces by built-in ones,
// and those whose letter-size paper takes no disc media.
#include <cstring>

#include "comm/lib/media_private.h"

namespace {

// Four replies in the printer's own format: groups of 'S', the paper size,
// entries 'T', type, flags, '/', and a closing '/'.
const unsigned char kReplyA[] = {
    '@',  'B',  'D', 'C',  ' ',  'P', 'M', '\r', '\n',                                  //
    'S',  0x00, 'T', 0x00, 0x87, '/', 'T', 0x01, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',  //
    'S',  0x01, 'T', 0x00, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',                        //
    'S',  0x05, 'T', 0x00, 0x83, '/', 'T', 0x0B, 0x03, '/', '/',                        //
    'S',  0x03, 'T', 0x00, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',                        //
    '\r', '\n',
};
const unsigned char kReplyB[] = {
    '@',  'B',  'D', 'C',  ' ',  'P', 'M', '\r', '\n',                                  //
    'S',  0x00, 'T', 0x00, 0x97, '/', 'T', 0x01, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',  //
    'S',  0x01, 'T', 0x00, 0x97, '/', 'T', 0x0B, 0x87, '/', '/',                        //
    'S',  0x05, 'T', 0x00, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',                        //
    'S',  0x03, 'T', 0x00, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',                        //
    'S',  0x04, 'T', 0x0B, 0x87, '/', '/',                                              //
    '\r', '\n',
};
const unsigned char kReplyC[] = {
    '@',  'B',  'D', 'C',  ' ',  'P', 'M', '\r', '\n',            //
    'S',  0x00, 'T', 0x00, 0x83, '/', 'T', 0x0B, 0x03, '/', '/',  //
    'S',  0x01, 'T', 0x00, 0x83, '/', 'T', 0x0B, 0x03, '/', '/',  //
    '\r', '\n',
};
const unsigned char kReplyD[] = {
    '@',  'B',  'D', 'C',  ' ',  'P', 'M', '\r', '\n',            //
    'S',  0x00, 'T', 0x00, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',  //
    'S',  0x01, 'T', 0x00, 0x87, '/', 'T', 0x0B, 0x87, '/', '/',  //
    'S',  0x0A, 'T', 0x0B, 0x87, '/', '/',                        //
    '\r', '\n',
};
// The sizes pin the tables against a lost or added byte. For kReplyA: 9 header bytes, 15 for the
// group with three entries, 3 x 11 for the groups with two, 2 for the closing "\r\n", 59 in all.
static_assert(sizeof(kReplyA) == 59 && sizeof(kReplyB) == 66, "built-in reply sizes");
static_assert(sizeof(kReplyC) == 33 && sizeof(kReplyD) == 40, "built-in reply sizes");

struct BuiltinReply {
    const char* model;
    const unsigned char* reply;
    // The length has to travel with the pointer: the replies contain 0x00 as paper size and type,
    // so a string function would stop inside them.
    int length;
};

// Models with the same media share one array, so editing kReplyB changes both QB-210 and QB-220.
const BuiltinReply kBuiltinReplies[] = {
    {"QB-110", kReplyA, sizeof(kReplyA)}, {"QB-210", kReplyB, sizeof(kReplyB)},
    {"QB-220", kReplyB, sizeof(kReplyB)}, {"QB-310", kReplyC, sizeof(kReplyC)},
    {"QB-320", kReplyC, sizeof(kReplyC)}, {"QB-410", kReplyD, sizeof(kReplyD)},
    {"QB-420", kReplyD, sizeof(kReplyD)}, {"QB-430", kReplyD, sizeof(kReplyD)},
};

const char* const kNoDiscOnLetterModels[] = {"QD-100", "QD-200"};

}  // namespace

// Searches the table by exact, case-sensitive name; a null or unlisted model gives null and a
// length of 0, so *length is written on every path. The result points at constant static data: the
// caller must not free it, and has to copy it before any parser that rewrites its buffer in place.
const unsigned char* mediaBuiltinPmReply(const char* model, int* length) {
    for (const BuiltinReply& builtin : kBuiltinReplies) {
        if (model != nullptr && std::strcmp(model, builtin.model) == 0) {
            *length = builtin.length;
            return builtin.reply;
        }
    }
    *length = 0;
    return nullptr;
}

// Compares the whole name, so a longer name that merely starts with a listed one gives 0, as does
// null.
int mediaDropsDiscOnLetter(const char* model) {
    for (const char* listed : kNoDiscOnLetterModels) {
        if (model != nullptr && std::strcmp(model, listed) == 0) {
            return 1;
        }
    }
    return 0;
}
