// IEEE 1284 device-ID parsing and the command languages it names.
#include <cstring>
#include <string>

#include "comm/lib/common.h"

// Turns a device ID into names, a command language, a level and a model id. cmnParseDeviceId wraps
// the bytes in a Span, checks the maker and looks up its keys through FindValue; the "CMD:" value
// goes to ChooseLanguage, which consults cmnPickLanguage for its matching tokens. The supported
// list is shared state: cmnSetLanguages changes which language wins and also whether an ID with a
// "CMD:" key is accepted at all.
int cmnSupportedLanguages[2] = {OVS_LANG_ZCMPR, OVS_LANG_ZCMPL2};
int cmnSupportedLanguageCount = 2;

namespace {

// The device-ID text as a bounded span; nothing is read past its end.
struct Span {
    const char* text;
    size_t size;

    // The first occurrence anywhere in the text counts; a match need not follow a ";". A pattern
    // longer than the span gives npos.
    size_t Find(const char* pattern, size_t from = 0) const {
        size_t length = std::strlen(pattern);
        for (size_t at = from; at + length <= size; ++at) {
            if (std::memcmp(text + at, pattern, length) == 0) {
                return at;
            }
        }
        return std::string::npos;
    }
};

// A key's value: from behind the key to the first ";", CR or the end.
struct Value {
    size_t start;
    size_t end;
    char terminator;  // ';', '\r' or 0 for the end of the text
};

// Leaves value untouched when the key is absent, so FindEither can go on to the second key. An
// empty value succeeds with start equal to end.
bool FindValue(const Span& id, const char* key, Value* value) {
    size_t at = id.Find(key);
    if (at == std::string::npos) {
        return false;
    }
    value->start = at + std::strlen(key);
    value->end = value->start;
    while (value->end < id.size && id.text[value->end] != ';' && id.text[value->end] != '\r') {
        ++value->end;
    }
    value->terminator = value->end < id.size ? id.text[value->end] : 0;
    return true;
}

bool FindEither(const Span& id, const char* key, const char* otherKey, Value* value) {
    return FindValue(id, key, value) || FindValue(id, otherKey, value);
}

// out must hold 64 bytes; longer values are cut at 63.
void CopyValue(const Span& id, const Value& value, char* out) {
    size_t length = std::min<size_t>(value.end - value.start, 63);
    std::memcpy(out, id.text + value.start, length);
    out[length] = 0;
}

bool IsMakersName(const Span& id, const Value& value) {
    if (value.end - value.start < 5) {
        return false;
    }
    const char* name = id.text + value.start;
    return std::memcmp(name, "ORVIK", 5) == 0 || std::memcmp(name, "Orvik", 5) == 0;
}

// Reads the decimal digits at [at, end): true with the number when there is one.
bool ReadDecimal(const char* text, size_t at, size_t end, int* number) {
    int result = 0;
    size_t digits = 0;
    // Stopping after nine digits keeps the result within an int, as 999999999 is below 2147483647.
    while (at + digits < end && digits < 9 && text[at + digits] >= '0' &&
           text[at + digits] <= '9') {
        result = result * 10 + (text[at + digits] - '0');
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    *number = result;
    return true;
}

// Walks the "CMD:" tokens; the language chosen (0 when none) and the level of
// the last matching token.
int ChooseLanguage(const Span& id, const Value& commands, int* level) {
    int chosen = 0;
    size_t start = commands.start;
    // The end itself is included so that an empty value still gives one empty token, which matches
    // nothing; the last step then moves start past the end and stops the loop.
    while (start <= commands.end) {
        size_t end = start;
        while (end < commands.end && id.text[end] != ',') {
            ++end;
        }
        Span token = {id.text + start, end - start};
        size_t match = token.Find("ZCMPR");
        int language = OVS_LANG_ZCMPR;
        if (match == std::string::npos) {
            match = token.Find("ZCMPL2");
            language = OVS_LANG_ZCMPL2;
        }
        if (match != std::string::npos) {
            // Both names have their digit position at offset 5: "ZCMPR3" gives level 3 and
            // "ZCMPL2" gives level 2. Without a digit the level stays as it was.
            ReadDecimal(token.text, match + 5, token.size, level);
            // Carrying the earlier choice along makes the token order irrelevant: with the default
            // list, "ZCMPL2,ZCMPR3" first gives 10 and then 1.
            chosen = cmnPickLanguage(chosen, language);
        }
        start = end + 1;
    }
    return chosen;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void ReadModelId(const Span& id, int* modelId) {
    Value value;
    // A value that is not closed by ";" may be cut short, so it is ignored, as is one of more than
    // four characters. "ELG:0A31;" gives 0x0A31.
    if (!FindValue(id, "ELG:", &value) || value.terminator != ';' || value.end - value.start > 4) {
        return;
    }
    int result = 0;
    for (size_t at = value.start; at < value.end && HexDigit(id.text[at]) >= 0; ++at) {
        result = result * 16 + HexDigit(id.text[at]);
    }
    *modelId = result;
}

}  // namespace

int cmnPickLanguage(int first, int second) {
    // The list is the outer order, so its first entry wins whichever argument holds it.
    for (int i = 0; i < cmnSupportedLanguageCount; ++i) {
        if (cmnSupportedLanguages[i] == first || cmnSupportedLanguages[i] == second) {
            return cmnSupportedLanguages[i];
        }
    }
    return 0;
}

int cmnSetLanguages(const int* codes, int count) {
    // A negative count copies nothing and is stored as an empty list, after which cmnPickLanguage
    // answers 0.
    int kept = count < 2 ? count : 2;
    for (int i = 0; i < kept; ++i) {
        cmnSupportedLanguages[i] = codes[i];
    }
    cmnSupportedLanguageCount = kept < 0 ? 0 : kept;
    return cmnSupportedLanguageCount;
}

int cmnLanguageFromMib(const char* text, int* language) {
    if (std::strncmp(text, "ZCM-P/R", 7) == 0) {
        *language = OVS_LANG_ZCMPR;
        return 1;
    }
    if (std::strncmp(text, "ZCM-P/L2", 8) == 0) {
        *language = OVS_LANG_ZCMPL2;
        return 1;
    }
    return 0;
}

int cmnParseDeviceId(const unsigned char* id, int length, char* manufacturer, char* model,
                     int* level, int* language, int* modelId) {
    if (id == nullptr || length <= 1) {
        return -1;
    }
    Span text = {reinterpret_cast<const char*>(id), static_cast<size_t>(length)};
    // The prefix is a big-endian length, so its high byte is 0 for IDs below 256 bytes; an ID
    // without a prefix starts with text.
    if (id[0] == 0 || id[1] == 0) {
        text = {text.text + 2, text.size - 2};
    }
    Value value;
    // The maker is checked even when the caller wants no name. Names copied from here on stay
    // written if a later step returns -1.
    if (!FindEither(text, "MFG:", "MANUFACTURER:", &value) || !IsMakersName(text, value)) {
        return -1;
    }
    if (manufacturer != nullptr) {
        CopyValue(text, value, manufacturer);
    }
    // A missing model is an error just for callers that ask for the model.
    if (model != nullptr) {
        if (!FindEither(text, "MDL:", "MODEL:", &value)) {
            return -1;
        }
        CopyValue(text, value, model);
    }
    if (!FindValue(text, "CMD:", &value)) {
        return 0;
    }
    // The level reported when no matching token carries a digit.
    int tokenLevel = 1;
    int chosen = ChooseLanguage(text, value, &tokenLevel);
    if (chosen == 0) {
        return -1;
    }
    if (language != nullptr) {
        *language = chosen;
    }
    if (level != nullptr) {
        *level = tokenLevel;
    }
    if (modelId != nullptr) {
        ReadModelId(text, modelId);
    }
    return 1;
}
